import { describe, expect, it } from 'vitest';
import { BrowserSettings } from '../../../src/browser/browser_settings';
import { MemoryStorage } from '../../support/browser_harness';

const NEW = 'tallmarsh-settings';
const OLD = 'morrow-lux-settings';

function storage(items: Record<string, string>): MemoryStorage {
  const area = new MemoryStorage();
  for (const [key, value] of Object.entries(items)) area.setItem(key, value);
  return area;
}

describe('browser settings', () => {
  it.each([
    ['nothing stored', {}, null, {}],
    ['the new key', { [NEW]: '{"a":1}' }, '{"a":1}', { [NEW]: '{"a":1}' }],
    ['the former key, copied over', { [OLD]: '{"a":2}' }, '{"a":2}', { [NEW]: '{"a":2}', [OLD]: '{"a":2}' }],
    ['the new key before the former one', { [NEW]: '{"a":1}', [OLD]: '{"a":2}' }, '{"a":1}', { [NEW]: '{"a":1}', [OLD]: '{"a":2}' }],
    ['a stored key removed from both', { [NEW]: '{"a":1,"uploadApiKey":"sk-x","uploadCredentialConfigured":true}', [OLD]: '{"uploadApiKey":"k"}' },
      '{"a":1}', { [NEW]: '{"a":1}', [OLD]: '{}' }],
    ['an unreadable new key beside a readable former one', { [NEW]: 'not json', [OLD]: '{"a":2}' }, '{"a":2}',
      { [NEW]: 'not json', [OLD]: '{"a":2}' }],
    ['an empty new key', { [NEW]: '', [OLD]: '{"a":2}' }, '{"a":2}', { [NEW]: '{"a":2}', [OLD]: '{"a":2}' }],
  ])('load with %s', async (_name, items, answer, after) => {
    const area = storage(items);
    expect(await new BrowserSettings(area).load()).toBe(answer);
    expect(Object.fromEntries(area.items)).toEqual(after);
  });

  it('an unreadable text alone fails and is kept', async () => {
    const area = storage({ [NEW]: '[1]' });
    await expect(new BrowserSettings(area).load()).rejects.toMatchObject({ code: 'CONFIG_READ_FAILED', message: '設定格式無法讀取，原始設定已保留' });
    expect(area.getItem(NEW)).toBe('[1]');
  });

  it('a key removal that does not stick is uncertain', async () => {
    const area = storage({ [NEW]: '{"uploadApiKey":"k"}' });
    area.setItem = () => undefined;
    await expect(new BrowserSettings(area).load()).rejects.toMatchObject({ code: 'STORAGE_COMMIT_UNCERTAIN' });
  });

  it('saves without the credential flag and refuses a key', async () => {
    const area = storage({});
    const settings = new BrowserSettings(area);
    await settings.save('{"a":1,"uploadCredentialConfigured":true}');
    expect(area.getItem(NEW)).toBe('{"a":1}');
    await expect(settings.save('{"uploadApiKey":"sk-1"}')).rejects.toMatchObject({ code: 'INVALID_ARGUMENT', message: '普通設定不可包含 API 金鑰' });
    expect(area.getItem(NEW)).toBe('{"a":1}');
  });

  it('a full local storage is a quota error', async () => {
    const area = storage({});
    area.setItem = () => { throw Object.assign(new Error('full'), { name: 'QuotaExceededError' }); };
    await expect(new BrowserSettings(area).save('{}')).rejects.toMatchObject({ code: 'STORAGE_QUOTA_EXCEEDED' });
  });
});
