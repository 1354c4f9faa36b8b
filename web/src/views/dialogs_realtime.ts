// Asks before realtime mode spends points: shows the unit price and answers true only for the
// accept button (cancel, Escape and closing by the panel answer false).
import { ModalDialog, dialog_button } from './dialogs';
import { h } from './dom';

export interface RealtimePrice { unitPricePoints: number; priceVersion: string }

export interface PendingConfirmation {
  readonly answer: Promise<boolean>;
  cancel(): void;
}

export function ask_realtime_price(doc: Document, price: RealtimePrice): PendingConfirmation {
  let settle!: (accepted: boolean) => void;
  const answer = new Promise<boolean>((resolve) => { settle = resolve; });
  let accepted = false;
  const cancel = dialog_button(doc, '取消', () => dialog.close(), { testid: 'realtime-price-cancel' });
  const accept = dialog_button(doc, '同意自動消耗積分並開啟', () => {
    accepted = true;
    dialog.close();
  }, { testid: 'realtime-price-accept', primary: true });
  const dialog = new ModalDialog(doc, {
    label: '開啟即時模式', class: 'realtime-price-dialog', testid: 'realtime-price-dialog', onClose: () => settle(accepted),
  }, [
    h(doc, 'h2', { text: '開啟即時模式' }),
    h(doc, 'p', { text: '上傳後將自動分票並嘗試即時辨識，建議一次上傳一張票據。' }),
    h(doc, 'p', { testid: 'realtime-unit-price', text: `目前即時單價：每張 ${price.unitPricePoints} 積分。` }),
    h(doc, 'p', { text: '開啟後，後續上傳將自動消耗積分，無需逐張確認。本次授權僅在目前會話有效。' }),
    h(doc, 'p', { text: '此授權僅適用於目前單價。關閉模式後，已送出或正在重試的上傳仍沿用原授權。' }),
    h(doc, 'div', { class: 'modal-actions' }, [cancel, accept]),
  ]);
  cancel.focus();
  return { answer, cancel: () => dialog.close() };
}
