import { describe, expect, it, vi } from 'vitest';
import { BUILT_IN_UPLOAD_BASE_URL } from '../../src/settings/app_identity';
import { default_ocr_provider, default_settings, type AppSettings } from '../../src/settings/app_settings';
import { merge_settings, normalize_settings, normalize_stability } from '../../src/settings/normalize';
import { SettingsRepository, type SettingsPort } from '../../src/settings/settings_repository';
import { canonical_upload_base_url, is_valid_upload_base_url } from '../../src/settings/upload_base_url';
import { stability_error_text, validate_settings } from '../../src/settings/validate';

const linux = { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', platform: 'Linux x86_64' };

describe('defaults', () => {
  it.each([
    [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', platform: 'MacIntel' }, 'apple-vision'],
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', platform: 'Win32' }, 'paddleocr'],
    [linux, 'none'],
    [{ ...linux, desktop: true }, 'windows-media-ocr'],
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', platform: 'Win32', desktop: true }, 'paddleocr'],
  ])('picks the OCR engine by platform %#', (info, provider) => {
    expect(default_ocr_provider(info)).toBe(provider);
  });

  it('hands out fresh copies', () => {
    const a = default_settings(linux);
    a.stability.cooldownMs = 1;
    a.remoteBatches.push({ batchNo: 'x', title: '', createdAt: '' });
    expect(default_settings(linux).stability.cooldownMs).toBe(1500);
    expect(default_settings(linux).remoteBatches).toEqual([]);
  });
});

describe('normalize_settings', () => {
  it('repairs what older versions stored', () => {
    const s = normalize_settings({ stability: { comparisonWidth: 160, stableFrameCount: 50 }, receiptMinAreaRatio: 0.08 }, linux);
    expect([s.stability.comparisonWidth, s.stability.stableFrameCount]).toEqual([320, 8]);
    expect(s.receiptMinAreaRatio).toBe(0.05);
    expect(normalize_settings({ receiptMinAreaRatio: 0.09 }, linux).receiptMinAreaRatio).toBe(0.09);
  });

  it.each([
    ['a value that is not an object gives the defaults', 'text', {}],
    ['only true enables a switch', { mirrorPreview: 'true', uploadEnabled: 1 }, { mirrorPreview: false, uploadEnabled: false }],
    ['a present autoDetectEnabled other than true disables', { autoDetectEnabled: 'yes' }, { autoDetectEnabled: false }],
    ['the fixed keys keep their fixed values', { cloudFrontendUrl: 'https://x', cloudFrontendEnabled: true, blankDeskReferenceEnabled: true,
      cameraControls: { autoExposure: true }, uploadCredentialConfigured: true, uploadBaseUrl: BUILT_IN_UPLOAD_BASE_URL + '/settings' },
      { cloudFrontendUrl: null, cloudFrontendEnabled: false, blankDeskReferenceEnabled: false,
        cameraControls: { autoExposure: null, autoWhiteBalance: null }, uploadCredentialConfigured: false, uploadBaseUrl: BUILT_IN_UPLOAD_BASE_URL }],
    ['an empty save folder is no folder', { saveDirectory: '' }, { saveDirectory: null }],
    ['numbers out of range fall back', { receiptBottomThreshold: 1.5, receiptStableFrameCount: 2.5, receiptSampleIntervalMs: 40 },
      { receiptBottomThreshold: 0.65, receiptStableFrameCount: 5, receiptSampleIntervalMs: 200 }],
    ['the minimum character count is rounded', { minVisibleCharsThreshold: 12.6 }, { minVisibleCharsThreshold: 13 }],
    ['a duplicate check of "no" stays enabled', { duplicateCheck: { enabled: 'no', scope: 'x', windowDays: 3 } },
      { duplicateCheck: { enabled: true, scope: 'current-batch', windowDays: 7 } }],
    ['remote batches without a batch number are dropped',
      { remoteBatches: [{ batchNo: '', title: 't', createdAt: 'c' }, { batchNo: 'B1', title: 't', createdAt: 'c', extra: 1 }, 5] },
      { remoteBatches: [{ batchNo: 'B1', title: 't', createdAt: 'c' }] }],
    ['remote duplicate caches keep only texts', { duplicateCheckRemote: { batches: [{ batchNo: 'B1', documentNumbers: ['AB12345678', 3] }], windowDays: -1 } },
      { duplicateCheckRemote: { batches: [{ batchNo: 'B1', documentNumbers: ['AB12345678'] }], updatedAt: null, windowDays: 7 } }],
  ])('%s', (_name, stored, expected) => {
    expect(normalize_settings(stored, linux)).toEqual({ ...default_settings(linux), ...expected });
  });

  it('clears the caches of another service, and not for a page of our own', () => {
    const caches = {
      remoteBatches: [{ batchNo: 'B1', title: 't', createdAt: 'c' }], remoteBatchesUpdatedAt: 'then', selectedBatchNo: 'B1',
      selectedBatchDocumentNumbers: ['x'], loginDisplayName: '王小明',
      duplicateCheck: { windowDays: 30 }, duplicateCheckRemote: { batches: [{ batchNo: 'B1', documentNumbers: [] }], updatedAt: 'u', windowDays: 7 },
    };
    const other = normalize_settings({ ...caches, uploadBaseUrl: 'https://other.example/zh_tw/tarnwick' }, linux);
    expect(other).toMatchObject({ remoteBatches: [], remoteBatchesUpdatedAt: null, selectedBatchNo: null,
      selectedBatchDocumentNumbers: [], loginDisplayName: null, duplicateCheckRemote: { batches: [], updatedAt: null, windowDays: 30 } });
    const own = normalize_settings({ ...caches, uploadBaseUrl: `${BUILT_IN_UPLOAD_BASE_URL}/Settings/` }, linux);
    expect(own.selectedBatchNo).toBe('B1');
    expect(own.loginDisplayName).toBe('王小明');
  });

  it('lists invalid stability fields', () => {
    expect(normalize_stability({ stableFrameCount: 3.5, similarityThreshold: 0.95, algorithm: 'sobel', blankSimilarityThreshold: 0.1 }))
      .toEqual({ value: { ...default_settings(linux).stability, similarityThreshold: 0.95 }, invalidFields: ['stableFrameCount', 'algorithm'] });
  });
});

describe('upload base URL', () => {
  it.each([
    ['https://a.example/zh_tw/tarnwick/', 'https://a.example/zh_tw/tarnwick'],
    ['  https://a.example/zh_tw/tarnwick/History ', 'https://a.example/zh_tw/tarnwick'],
    ['https://a.example/zh_tw/tarnwick/settings/upload', 'https://a.example/zh_tw/tarnwick'],
    ['https://a.example/zh_tw/tarnwick/settings/audit/history', 'https://a.example/zh_tw/tarnwick'],
    ['https://settings', 'https://settings'],
  ])('canonical form of %s', (text, canonical) => {
    expect(canonical_upload_base_url(text)).toBe(canonical);
  });

  it.each([
    ['https://a.example/x', true], ['http://a.example/x', false], ['https://u:p@a.example/', false],
    ['https://a.example/?q=1', false], ['https://a.example/#f', false], ['not a url', false], [42, false],
  ])('%s is valid: %s', (text, valid) => {
    expect(is_valid_upload_base_url(text)).toBe(valid);
  });
});

describe('validate', () => {
  it('accepts the defaults and names every bad field with its text', () => {
    expect(validate_settings(default_settings(linux))).toEqual({ valid: true, fieldErrors: {} });
    const bad = {
      ...default_settings(linux), mirrorPreview: 'yes', receiptFramingMode: 'sometimes', receiptStableFrameCount: 31,
      stability: { ...default_settings(linux).stability, cooldownMs: 10001, algorithm: 'x' },
      duplicateCheck: { enabled: 1, scope: 'x', windowDays: 14 }, duplicateCheckRemote: { batches: [{ batchNo: 1 }], updatedAt: null, windowDays: 7 },
      uploadBaseUrl: 'http://x',
    } as unknown as AppSettings;
    expect(validate_settings(bad).fieldErrors).toEqual({
      'stability.cooldownMs': '拍照後冷卻時間必須介於 0 至 10000（含邊界）毫秒範圍內',
      'stability.algorithm': '穩定偵測演算法必須是灰度幀差法或色度幀差法',
      mirrorPreview: '鏡像預覽必須是布林值',
      receiptFramingMode: '選框模式必須是 off、auto 或 manual',
      receiptStableFrameCount: 'receiptStableFrameCount必須介於 2 至 30 範圍內',
      uploadBaseUrl: '上傳網址須為 HTTPS，且不可包含帳密、查詢或片段',
      'duplicateCheck.enabled': '查重總開關必須是布林值',
      'duplicateCheck.scope': '查重範圍必須是本批次或所有批次',
      'duplicateCheck.windowDays': '查重時間窗必須是今天、近 7 天、近 30 天或近 60 天',
      'duplicateCheckRemote.batches': '遠端查重快取內容無效',
    });
    expect(stability_error_text('nope')).toBe('穩定參數無效，已還原為預設值');
    expect(stability_error_text('similarityThreshold')).toBe('相似度閾值必須介於 0.9 至 0.999（含邊界）0~1範圍內');
  });

  it('merges nested records field by field and keeps the fixed and credential values', () => {
    const current = { ...default_settings(linux), uploadCredentialConfigured: true };
    const merged = merge_settings(current, { stability: { cooldownMs: 0 }, duplicateCheck: { scope: 'all-batches' },
      uploadCredentialConfigured: false, cloudFrontendEnabled: false });
    expect(merged.stability).toEqual({ ...current.stability, cooldownMs: 0 });
    expect(merged.duplicateCheck).toEqual({ enabled: true, scope: 'all-batches', windowDays: 7 });
    expect(merged.uploadCredentialConfigured).toBe(true);
    expect(current.stability.cooldownMs).toBe(1500);
  });
});

class MemoryPort implements SettingsPort {
  stored: string | null = null;
  saves: string[] = [];
  loadFailure: unknown = null;
  saveFailure: unknown = null;
  load = vi.fn(async () => {
    if (this.loadFailure) throw this.loadFailure;
    return this.stored;
  });
  save = vi.fn(async (json: string) => {
    if (this.saveFailure) {
      const failure = this.saveFailure;
      this.saveFailure = null;
      throw failure;
    }
    this.saves.push(json);
    this.stored = json;
  });
}

describe('SettingsRepository', () => {
  it('loads defaults on first run and a stored document otherwise', async () => {
    const port = new MemoryPort();
    const repo = new SettingsRepository(port, linux);
    expect(await repo.load()).toEqual(default_settings(linux));
    port.stored = JSON.stringify({ mirrorPreview: true });
    expect((await repo.load()).mirrorPreview).toBe(true);
    expect(repo.getSettings().mirrorPreview).toBe(true);
  });

  it.each([
    ['an empty text', ''], ['text that is not JSON', '{'], ['null', 'null'], ['a list', '[]'], ['a number', '3'],
  ])('refuses %s as unreadable', async (_name, text) => {
    const port = new MemoryPort();
    port.stored = text;
    await expect(new SettingsRepository(port, linux).load()).rejects.toEqual(
      { code: 'CONFIG_READ_FAILED', message: '設定格式無法讀取，原始設定已保留' });
  });

  it.each([
    ['CREDENTIAL_ACCESS_DENIED', 'CREDENTIAL_ACCESS_DENIED'], ['STORAGE_ABORTED', 'STORAGE_ABORTED'],
    ['DISK_FULL', 'CONFIG_READ_FAILED'], ['UPDATE_BUSY', 'CONFIG_READ_FAILED'],
  ])('a read failure %s becomes %s', async (code, expected) => {
    const port = new MemoryPort();
    port.loadFailure = { code, message: 'x' };
    await expect(new SettingsRepository(port, linux).load()).rejects.toMatchObject(
      { code: expected, message: '設定與安全憑證無法讀取，原始資料已保留，請重試或重新設定憑證' });
  });

  it('saves the whole normalised document without the credential flag, indented by two', async () => {
    const port = new MemoryPort();
    const repo = new SettingsRepository(port, linux);
    await repo.load();
    await repo.setUploadCredentialConfigured(true);
    const saved = await repo.update({ mirrorPreview: true });
    expect(saved.uploadCredentialConfigured).toBe(true);
    const document = JSON.parse(port.saves[0]!);
    expect('uploadCredentialConfigured' in document).toBe(false);
    expect(document.mirrorPreview).toBe(true);
    expect(port.saves[0]).toBe(JSON.stringify(document, null, 2));
  });

  it('refuses an invalid change, naming the field, and writes nothing', async () => {
    const port = new MemoryPort();
    const repo = new SettingsRepository(port, linux);
    await repo.load();
    const failure = repo.update({ receiptMinAreaRatio: 0.8 });
    await expect(failure).rejects.toMatchObject({
      code: 'INVALID_ARGUMENT',
      message: '設定驗證失敗：receiptMinAreaRatio：收據最小面積占比不可大於最大面積占比',
      cause: { receiptMinAreaRatio: '收據最小面積占比不可大於最大面積占比' },
    });
    expect(port.save).not.toHaveBeenCalled();
  });

  it('counts an address error only when the change names the address', async () => {
    const port = new MemoryPort();
    const repo = new SettingsRepository(port, linux);
    await repo.applyTransientUploadBaseUrl(`${BUILT_IN_UPLOAD_BASE_URL}/history?x=1`).catch(() => undefined);
    await expect(repo.applyTransientUploadBaseUrl('https://else.example/zh_tw/tarnwick')).rejects.toEqual(
      { code: 'INVALID_ARGUMENT', message: '雲端服務地址已固定' });
    await expect(repo.update({ uploadBaseUrl: 'http://x' })).rejects.toMatchObject({ code: 'INVALID_ARGUMENT' });
    const saved = await repo.update({ mirrorPreview: true });
    expect(saved.uploadBaseUrl).toBe(BUILT_IN_UPLOAD_BASE_URL);
  });

  it('re-reads after an uncertain save, and takes a missing file then as a read failure', async () => {
    const port = new MemoryPort();
    const repo = new SettingsRepository(port, linux);
    await repo.load();
    port.saveFailure = { code: 'STORAGE_COMMIT_UNCERTAIN', message: '不確定' };
    await expect(repo.update({ mirrorPreview: true })).rejects.toEqual({ code: 'STORAGE_COMMIT_UNCERTAIN', message: '不確定' });
    expect(repo.getSettings().mirrorPreview).toBe(false);
    port.stored = null;
    await expect(repo.update({ autoDetectEnabled: false })).rejects.toEqual(
      { code: 'CONFIG_READ_FAILED', message: '設定格式無法讀取，原始設定已保留' });
    port.stored = JSON.stringify({ mirrorPreview: true });
    const saved = await repo.update({ autoDetectEnabled: false });
    expect([saved.mirrorPreview, saved.autoDetectEnabled]).toEqual([true, false]);
    expect(port.load).toHaveBeenCalledTimes(3);
  });

  it('turns other save failures into AppErrors and keeps the cache', async () => {
    const port = new MemoryPort();
    const repo = new SettingsRepository(port, linux);
    port.saveFailure = new Error('');
    await expect(repo.update({ mirrorPreview: true })).rejects.toMatchObject({ code: 'UNKNOWN', message: '儲存設定失敗' });
    expect(repo.getSettings().mirrorPreview).toBe(false);
    await repo.update({ mirrorPreview: true });
    expect(port.load).not.toHaveBeenCalled();
  });

  it('runs operations one at a time in call order, and idle waits for all of them', async () => {
    const port = new MemoryPort();
    let release!: () => void;
    port.save.mockImplementationOnce(async (json: string) => {
      await new Promise<void>((r) => { release = r; });
      port.saves.push(json);
    });
    const repo = new SettingsRepository(port, linux);
    const order: string[] = [];
    const first = repo.update({ mirrorPreview: true }).then(() => order.push('first'));
    const second = repo.update({ mirrorPreview: 'yes' } as never).catch(() => order.push('second'));
    const third = repo.update({ stability: { cooldownMs: 200 } }).then((s) => order.push(`third ${s.mirrorPreview}`));
    let idle = false;
    const waiting = repo.idle().then(() => { idle = true; });
    // The first save has begun and holds the others back until it is released.
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    expect(order).toEqual([]);
    expect(idle).toBe(false);
    release();
    await Promise.all([first, second, third, waiting]);
    expect(order).toEqual(['first', 'second', 'third true']);
    expect(port.saves).toHaveLength(2);
    expect(repo.getCredentialPresenceRevision()).toBe(0);
  });
});

describe('hostile stored documents', () => {
  it('ignores inherited and prototype keys and survives deep nesting', () => {
    const stored = JSON.parse('{"__proto__":{"mirrorPreview":true},"constructor":{"x":1},"stability":' +
      '{"__proto__":{"cooldownMs":5}}}') as unknown;
    const settings = normalize_settings(stored, linux);
    expect(settings.mirrorPreview).toBe(false);
    expect(settings.stability.cooldownMs).toBe(1500);
    expect(({} as Record<string, unknown>)['mirrorPreview']).toBeUndefined();
    let deep: unknown = 1;
    for (let i = 0; i < 10_000; i++) deep = { remoteBatches: [deep] };
    expect(normalize_settings(deep, linux).remoteBatches).toEqual([]);
    const merged = merge_settings(default_settings(linux), JSON.parse('{"__proto__":{"polluted":true},"mirrorPreview":true}'));
    expect(merged.mirrorPreview).toBe(true);
    expect((merged as unknown as Record<string, unknown>)['polluted']).toBeUndefined();
  });
});
