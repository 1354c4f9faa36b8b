// The tracker's options as the settings give them; start-up and the receipt fields both use it.
import type { ReceiptTrackerOptions } from "../detect/receipt_tracker";
import type { AppSettings } from "../settings/app_settings";

export function receipt_tracker_settings(settings: AppSettings): Partial<ReceiptTrackerOptions> {
  return {
    stableFrameCount: settings.receiptStableFrameCount,
    bottomThreshold: settings.receiptBottomThreshold,
    minAreaRatio: settings.receiptMinAreaRatio,
    maxAreaRatio: settings.receiptMaxAreaRatio,
    minTextScore: settings.receiptMinTextScore,
  };
}
