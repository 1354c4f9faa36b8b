// The recognition result as the interface keeps it. Every failure of a recognition ends as the
// "unavailable" result with its code, so the pipeline stores a failed OCR state instead of a throw.
import type { ErrorCode } from '../bridge/app_error';
import type { OcrProvider } from '../settings/app_settings';

export interface OcrResult {
  text: string;
  confidence: number;
  /** The provider that answered, or "unavailable" for a failure. */
  provider: OcrProvider | 'unavailable' | (string & {});
  elapsedMs: number;
  errorCode?: ErrorCode | (string & {});
}

export function unavailable_ocr_result(elapsedMs: number, errorCode: string = 'OCR_UNAVAILABLE'): OcrResult {
  return { text: '', confidence: 0, provider: 'unavailable', elapsedMs, errorCode };
}
