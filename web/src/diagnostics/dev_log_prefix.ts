// The line prefixes the upload and batch commands write into the native dev log: the local
// clock time with milliseconds, then the area.

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

function clock_text(at: Date): string {
  return `${pad(at.getHours())}:${pad(at.getMinutes())}:${pad(at.getSeconds())}.${pad(at.getMilliseconds(), 3)}`;
}

export function upload_dev_log_prefix(epochMs: number): string {
  return `${clock_text(new Date(epochMs))} [上傳] `;
}

export function batch_dev_log_prefix(epochMs: number): string {
  return `${clock_text(new Date(epochMs))} [批次] `;
}
