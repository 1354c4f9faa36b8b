// Settled receipt sidecars as a previous run leaves them (recognised, awaiting confirmation), in
// two sizes: a small one, and a realistic one whose OCR text of a long receipt (about 1,000
// Chinese characters with its amounts) is stored twice, in `ocr.text` and `ocrText`, as a
// recognised receipt's sidecar holds it (about 10.7 KB).
export type SidecarSize = 'small' | 'realistic';

const ITEMS = ['鮮奶茶大杯少冰', '御飯糰鮪魚口味', '茶葉蛋兩顆入組', '經典原味洋芋片', '無糖綠茶寶特瓶', '冷凍水餃高麗菜',
  '衛生紙抽取式包', '有機蔬菜綜合盒', '香蕉一串約六根', '全麥吐司切片裝', '低脂鮮乳瓶裝', '蘋果汁紙盒裝'];

/** The text a recognition gives for a long receipt: a header, items with their amounts, totals. */
export function long_receipt_text(index: number): string {
  const lines = ['統一發票 電子發票證明聯', '一一三年一月至二月', `AB-${String(10_000_000 + index)}`, '隨機碼 1234 總計 2,345',
    '賣方統一編號 12345678 買方統一編號 87654321', '門市名稱 台北市中正區重慶南路一段一二三號便利商店'];
  for (let line = 0; line < 80; line += 1) {
    const item = ITEMS[(index + line) % ITEMS.length]!;
    lines.push(`${item} 數量 ${1 + (line % 3)} 單價 ${35 + line} 小計 ${(35 + line) * (1 + (line % 3))} TX`);
  }
  lines.push('合計 2,345 元 現金 2,400 元 找零 55 元', '謝謝光臨 歡迎再度蒞臨本店 發票中獎號碼請至財政部網站查詢');
  return lines.join('\n');
}

function work(index: number) {
  return {
    schemaVersion: 2, metadataVersion: 1, receiptId: `r-${index}`, contentRevision: 1, captureStatus: 'ready', snapshotPath: null,
    ocr: { status: 'succeeded', provider: 'windows-media-ocr', attempts: 1, lastErrorCode: null },
    upload: { status: 'awaiting_confirmation', attempts: 0, nextAttemptAt: null, operationId: null, uploadedAt: null,
      lastErrorCode: null },
  };
}

/** One settled sidecar of the given size, captured at `at` (ms). */
export function settled_sidecar(index: number, at: number, size: SidecarSize): string {
  const invoiceNumber = `AB-${String(10_000_000 + index)}`;
  const common = {
    timestamp: new Date(at).toISOString(), batchId: 'BATCH_20261214', batchName: 'BATCH_20261214', category: 'valid',
    invoiceNumber,
  };
  if (size === 'small') return JSON.stringify({ ...common, ocrText: `統一發票 ${invoiceNumber}`, work: work(index) });
  const text = long_receipt_text(index);
  return JSON.stringify({
    ...common, invoicePeriod: '11301', invoiceDate: '2024-01-15', characterCount: text.length, ocrMinVisibleCharsThreshold: 8,
    geometry: { bounds: { x: 0.1, y: 0.05, width: 0.8, height: 0.9 }, confidence: 0.93,
      corners: [{ x: 0.1, y: 0.05 }, { x: 0.9, y: 0.05 }, { x: 0.9, y: 0.95 }, { x: 0.1, y: 0.95 }] },
    detectorConfidence: 0.93, sourceDimensions: { width: 2592, height: 1944 },
    ocr: { text, confidence: 0.87, provider: 'windows-media-ocr', elapsedMs: 2310, errorCode: null },
    ocrText: text, ocrConfidence: 0.87, ocrProvider: 'windows-media-ocr', retiredSnapshots: [], work: work(index),
  });
}
