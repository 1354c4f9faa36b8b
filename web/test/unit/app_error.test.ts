import { describe, expect, it } from 'vitest';
import {
  error_code_of, is_abort_error, is_app_error, is_known_error_code, is_quota_exceeded_error,
  is_storage_platform_error, KnownErrorCodes, make_app_error, to_app_error,
} from '../../src/bridge/app_error';

describe('to_app_error', () => {
  const record = { code: 'DISK_FULL', message: '磁碟已滿' };
  const thrown = new Error('boom');
  const cases: Array<[string, unknown, string, { code: string; message: string; cause?: unknown }]> = [
    ['an error record with a known code passes unchanged', record, '', record],
    ['a record with an unknown code becomes UNKNOWN with the fallback', { code: 'UPDATE_BUSY', message: 'x' }, '退路',
      { code: 'UNKNOWN', message: '退路' }],
    ['a refusal text becomes UNKNOWN with that text', 'command x not allowed by the permission set', '退路',
      { code: 'UNKNOWN', message: 'command x not allowed by the permission set' }],
    ['an exception keeps its message and itself as cause', thrown, '退路',
      { code: 'UNKNOWN', message: 'boom', cause: thrown }],
    ['an empty text takes the fallback', '', '退路', { code: 'UNKNOWN', message: '退路' }],
    ['null takes the fallback', null, '退路', { code: 'UNKNOWN', message: '退路' }],
    ['a number takes the fallback', 42, '退路', { code: 'UNKNOWN', message: '退路' }],
  ];
  it.each(cases)('%s', (_name, input, fallback, expected) => {
    const result = to_app_error(input, fallback);
    expect(result).toEqual(expected);
    if (input === record) expect(result).toBe(record);
  });

  it('uses the default fallback and the fallback for an exception without message', () => {
    expect(to_app_error(undefined)).toEqual({ code: 'UNKNOWN', message: '發生未知錯誤' });
    const silent = new TypeError('');
    expect(to_app_error(silent, '退路')).toEqual({ code: 'UNKNOWN', message: '退路', cause: silent });
  });
});

describe('error helpers', () => {
  it('knows exactly 55 codes', () => {
    expect(new Set(KnownErrorCodes).size).toBe(55);
    expect(is_known_error_code('FILE_NOT_FOUND')).toBe(true);
    expect(is_known_error_code('RECEIPT_LIMIT_REACHED')).toBe(true);
    expect(is_known_error_code('OCR_BUSY')).toBe(true);
    expect(is_known_error_code('UPDATE_BUSY')).toBe(false);
    expect(is_known_error_code(1)).toBe(false);
  });

  it('make_app_error leaves cause out unless given', () => {
    expect('cause' in make_app_error('UNKNOWN', 'x')).toBe(false);
    expect(make_app_error('UNKNOWN', 'x', undefined)).toHaveProperty('cause', undefined);
  });

  it('reads only own data properties and never throws', () => {
    let ran = false;
    const getter = { get code() { ran = true; return 'DISK_FULL'; }, message: 'm' };
    const inherited = Object.create({ code: 'DISK_FULL', message: 'm' });
    const hostile = new Proxy({}, { getOwnPropertyDescriptor() { throw new Error('trap'); } });
    expect(error_code_of(getter)).toBeUndefined();
    expect(ran).toBe(false);
    expect(error_code_of(inherited)).toBeUndefined();
    expect(error_code_of(hostile)).toBeUndefined();
    expect(is_app_error(getter)).toBe(false);
    expect(error_code_of({ code: 'OCR_BUSY' })).toBe('OCR_BUSY');
    expect(error_code_of('OCR_BUSY')).toBeUndefined();
  });

  it('recognises platform storage exceptions', () => {
    expect(is_quota_exceeded_error(new DOMException('full', 'QuotaExceededError'))).toBe(true);
    expect(is_quota_exceeded_error({ code: 22 })).toBe(true);
    expect(is_abort_error(new DOMException('stop', 'AbortError'))).toBe(true);
    expect(is_storage_platform_error(new DOMException('x', 'InvalidStateError'))).toBe(true);
    expect(is_storage_platform_error(new DOMException('x', 'AbortError'))).toBe(false);
    expect(is_quota_exceeded_error(null)).toBe(false);
  });
});
