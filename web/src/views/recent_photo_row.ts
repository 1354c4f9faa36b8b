// One row of the recent-photos list: file name with its category mark, invoice fields,
// recognition or upload status, batch, and the actions that the row's upload state allows.
import { same_photo_path } from '../receipts/photo_names';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { UploadStatus } from '../receipts/work_record';
import { element_maker, listen } from './dom';
import { icon, type IconName } from './icons';
import { local_date_text } from '../platform/local_date';
import type { RecentListView, RecentPhotoIntents } from './recent_list_types';
import { display_category, recognition_state_text } from './recent_photo_display';
import { field_text, isolated } from './display_text';

export const UploadBadges: Readonly<Record<Exclude<UploadStatus, 'disabled'>, { icon: IconName; text: string }>> = {
  retry_wait: { icon: 'refresh', text: '等待重試' },
  paused: { icon: 'pause', text: '已暫停' },
  outcome_unknown: { icon: 'warning', text: '上傳結果不明' },
  pending: { icon: 'refresh', text: '排隊中' },
  uploading: { icon: 'upload', text: '上傳中' },
  uploaded: { icon: 'check', text: '已上傳' },
  failed: { icon: 'warning', text: '上傳失敗' },
  awaiting_confirmation: { icon: 'hourglass', text: '待確認' },
  ignored: { icon: 'minus-circle', text: '已忽略' },
  duplicate_held: { icon: 'warning', text: '重複已攔截' },
};

export const UNAVAILABLE_TITLE = '此環境目前無法使用此功能';
export const LOGIN_FIRST_TITLE = '請先登入帳號';
export const DEFAULT_MIN_VISIBLE_CHARS = 10;

const two = (n: number) => String(n).padStart(2, '0');

/** "HH:MM" today, else "MM/DD HH:MM", in local time. */
export function next_attempt_text(at: number, now: number): string {
  const date = new Date(at);
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  return local_date_text(at) === local_date_text(now) ? time : `${two(date.getMonth() + 1)}/${two(date.getDate())} ${time}`;
}

/** The invoice line: each recognised field isolated in its own direction, joined by " · ". */
function invoice_line(document: Document, record: RecentPhotoRecord): (Node | string)[] {
  if (!record.invoiceNumber) return ['未辨識到發票號碼'];
  const parts = [record.invoiceNumber, record.invoicePeriod, record.invoiceDate].filter((part): part is string => !!part);
  return parts.flatMap((part, index) => (index === 0 ? [isolated(document, part)] : [' · ', isolated(document, part)]));
}

interface RowAction {
  text: string;
  testId: string;
  run: (path: string) => unknown;
  enabled: boolean;
  title?: string;
}

function row_actions(record: RecentPhotoRecord, view: RecentListView, intents: RecentPhotoIntents): RowAction[] {
  const actions: RowAction[] = [{
    text: '定位檔案', testId: 'reveal-photo-button', run: (path) => intents.revealPhoto(path), enabled: view.canReveal,
    ...(view.canReveal ? {} : { title: UNAVAILABLE_TITLE }),
  }];
  if (!view.canUpload) return actions;
  const status = record.uploadStatus;
  const loggedInTitle = (title: string) => (view.loggedIn ? title : LOGIN_FIRST_TITLE);
  const ignore = (text: string): RowAction => ({
    text, testId: 'ignore-upload-button', run: (path) => intents.ignoreUploadPhoto(path), enabled: true,
  });
  if (status === 'awaiting_confirmation' || status === 'ignored' || status === 'paused') {
    actions.push(status === 'paused'
      ? { text: '繼續', testId: 'confirm-upload-button', run: (path) => intents.confirmUploadPhoto(path), enabled: view.loggedIn,
        title: loggedInTitle('繼續使用目前帳號上傳') }
      : { text: '上傳', testId: 'confirm-upload-button', run: (path) => intents.confirmUploadPhoto(path), enabled: true });
    if (status !== 'ignored') actions.push(ignore('忽略'));
  } else if (status === 'retry_wait') {
    actions.push({ text: '立即重試', testId: 'retry-upload-now-button', run: (path) => intents.retryUploadPhotoNow(path),
      enabled: view.loggedIn, title: loggedInTitle('立即重試可能造成重複上傳，請先確認雲端') }, ignore('取消上傳'));
  } else if (status === 'failed') {
    actions.push({ text: '重試上傳', testId: 'retry-upload-button', run: (path) => intents.retryUploadPhoto(path), enabled: true });
  } else if (status === 'outcome_unknown') {
    actions.push({ text: '仍要重試（可能重複）', testId: 'retry-upload-button', run: (path) => intents.retryUploadPhoto(path),
      enabled: true });
  } else if (status === 'duplicate_held' || display_category(record) === 'duplicate') {
    actions.push({ text: '上傳', testId: 'release-duplicate-button', run: (path) => intents.releaseDuplicateUpload(path),
      enabled: true });
  }
  return actions;
}

export interface RecentRow {
  element: HTMLLIElement;
  /** Removes the row's own button listeners. */
  dispose(): void;
}

export function recent_photo_row(document: Document, record: RecentPhotoRecord, view: RecentListView,
  intents: RecentPhotoIntents, now: number): RecentRow {
  const el = element_maker(document);
  const category = display_category(record);
  const ignored = record.uploadStatus === 'ignored';
  const missingInvoice = record.ocrCompleted && !record.invoiceNumber;
  const highlighted = view.highlight !== null && same_photo_path(view.highlight.receiptPath, record.absolutePath);
  const minimum = Number.isFinite(view.minVisibleCharsThreshold) && view.minVisibleCharsThreshold > 0
    ? view.minVisibleCharsThreshold : DEFAULT_MIN_VISIBLE_CHARS;

  let flag: HTMLElement | null = null;
  if (missingInvoice && record.category === 'garbage') {
    flag = el('span', {
      class: 'recent-photo-flag is-garbage', testid: 'recent-photo-garbage',
      attrs: { title: `垃圾圖片（可視文字不足 ${minimum} 字）` },
    }, [icon(document, 'trash')]);
  } else if (category === 'suspect') {
    flag = el('span', {
      class: 'recent-photo-flag is-suspect', testid: 'recent-photo-suspect', attrs: { title: '存疑圖片（無發票號，需人工核對）' },
    }, [icon(document, 'warning')]);
  }

  let status: HTMLElement;
  const uploadStatus = record.uploadStatus === 'disabled' ? null : record.uploadStatus;
  if (uploadStatus !== null) {
    const badge = UploadBadges[uploadStatus];
    const nextAttempt = record.work.upload.nextAttemptAt;
    status = el('div', { class: 'recent-photo-status' }, [
      el('span', { class: 'upload-badge', testid: 'upload-badge', attrs: { 'data-status': uploadStatus } },
        [icon(document, badge.icon), badge.text]),
      uploadStatus === 'retry_wait' && nextAttempt !== null &&
        el('span', { class: 'recent-photo-next-attempt', testid: 'recent-photo-next-attempt' },
          [`下次上傳 ${next_attempt_text(nextAttempt, now)}`]),
    ]);
  } else {
    status = el('div', { class: 'recent-photo-status' }, [
      el('span', {
        class: 'recent-photo-recognition', testid: 'recent-photo-recognition',
      }, [recognition_state_text(record)]),
    ]);
  }

  const cleanups: (() => void)[] = [];
  const buttons = row_actions(record, view, intents).map((action) => {
    const button = el('button', {
      class: 'recent-photo-action', testid: action.testId,
      attrs: { type: 'button', title: action.title, disabled: !action.enabled },
    }, [action.text]);
    cleanups.push(listen(button, 'click', (event) => {
      event.stopPropagation(); // the row itself toggles the preview
      if (!button.disabled) action.run(record.absolutePath);
    }));
    return button;
  });

  const element = el('li', {
    class: 'recent-photo-item', testid: 'recent-photo-item', attrs: { tabindex: 0, title: '點擊預覽／關閉預覽' },
  }, [
    el('div', { class: 'recent-photo-main' }, [
      el('div', { class: 'recent-photo-name-line' }, [
        flag, field_text(document, 'span', record.fileName, { class: 'recent-photo-name', testid: 'recent-photo-name' }),
      ]),
      record.work.captureStatus === 'incomplete' &&
        el('div', { class: 'recent-photo-incomplete', testid: 'recent-photo-incomplete' }, ['未完成儲存 · 照片已保留，請重新拍攝']),
      record.ocrCompleted && el('div', {
        class: 'recent-photo-invoice', testid: 'recent-photo-invoice',
      }, invoice_line(document, record)),
      status,
    ]),
    field_text(document, 'span', record.batchName ?? record.batchId ?? '', { class: 'recent-photo-batch', testid: 'recent-photo-batch' }),
    el('div', { class: 'recent-photo-actions' }, buttons),
  ]);
  element.classList.toggle('is-invoice-missing', missingInvoice && !ignored);
  element.classList.toggle('is-duplicate', category === 'duplicate' && !ignored);
  element.classList.toggle('is-ignored', ignored);
  element.classList.toggle('is-duplicate-highlight', highlighted && !ignored);
  return { element, dispose: () => { for (const cleanup of cleanups.splice(0)) cleanup(); } };
}
