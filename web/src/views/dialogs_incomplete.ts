// Lists the photos whose storage did not complete last time, so that the user can photograph
// the paper again.
import { ModalDialog, dialog_button } from './dialogs';
import { file_name_of } from '../receipts/recent_photo_record';
import { h } from './dom';

export const INCOMPLETE_LIST_LIMIT = 10;

export interface IncompleteIssue { kind?: unknown; metadataPath?: unknown }

export function incomplete_file_names(issues: readonly unknown[]): string[] {
  const names: string[] = [];
  for (const issue of issues) {
    const record = issue as IncompleteIssue | null;
    if (record?.kind !== 'incomplete' || typeof record.metadataPath !== 'string') continue;
    names.push(file_name_of(record.metadataPath));
  }
  return names;
}

export function open_incomplete_storage_dialog(doc: Document, names: readonly string[]): ModalDialog {
  const shown = names.slice(0, INCOMPLETE_LIST_LIMIT);
  const rest = names.length - shown.length;
  const closeTop = dialog_button(doc, '關閉', () => dialog.close());
  const close = dialog_button(doc, '關閉', () => dialog.close(), { testid: 'incomplete-storage-close', primary: true });
  const dialog = new ModalDialog(doc, {
    label: '未完成儲存的照片', id: 'incomplete-storage-modal', testid: 'incomplete-storage-modal',
  }, [
    h(doc, 'div', { class: 'modal-header' }, [h(doc, 'h2', { text: '未完成儲存的照片' }), closeTop]),
    h(doc, 'p', { text: '下列照片在上次拍照時未完成儲存，請找出對應紙本重新拍攝：' }),
    h(doc, 'ul', { class: 'incomplete-storage-list' }, [
      ...shown.map((name) => h(doc, 'li', { testid: 'incomplete-storage-item', text: name })),
      rest > 0 ? h(doc, 'li', { class: 'incomplete-storage-more', text: `…另有 ${rest} 張` }) : null,
    ]),
    h(doc, 'p', { class: 'settings-hint', text: '原照片已保留在儲存資料夾，不會自動刪除；重新拍攝後即可正常上傳。' }),
    h(doc, 'div', { class: 'modal-actions' }, [close]),
  ]);
  close.focus();
  return dialog;
}
