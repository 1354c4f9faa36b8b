// The logo choice: one card per design; choosing one stores it and redraws the header logo.
import { ModalDialog, dialog_button } from './dialogs';
import { h } from './dom';
import { open_logo_gallery } from './dialogs_logo_gallery';
import { LogoOptions } from './shell_logos';

export const LOGO_MODAL_ID = 'logo-picker-modal';
export const GALLERY_LINK_TEXT = '開啟全尺寸高解析展示畫廊';

export function open_logo_dialog(doc: Document, currentId: string, choose: (id: string) => void,
  onClose: () => void): ModalDialog {
  const cards = LogoOptions.map((logo) => {
    const active = logo.id === currentId;
    const button = active
      ? dialog_button(doc, '目前使用中', () => undefined, { primary: true })
      : dialog_button(doc, '設為應用 Logo', () => {
        choose(logo.id);
        dialog.close();
      });
    return h(doc, 'article', { class: ['logo-card', active ? 'active' : null], data: { logoId: logo.id } }, [
      h(doc, 'img', { class: 'logo-card-image', attrs: { src: logo.image, alt: logo.name, width: 96, height: 96 } }),
      h(doc, 'h3', { text: logo.name }),
      h(doc, 'p', { class: 'logo-card-subtitle', text: logo.subtitle }),
      h(doc, 'span', { class: 'logo-card-tag', text: logo.tag }),
      h(doc, 'p', { class: 'logo-card-description', text: logo.description }),
      button,
    ]);
  });
  const dialog = new ModalDialog(doc, {
    label: '檢單匣 · 品牌 Logo 設計評選', id: LOGO_MODAL_ID, class: 'logo-dialog', closeOnBackdrop: true, onClose,
  }, [
    h(doc, 'div', { class: 'modal-header' }, [
      h(doc, 'h2', { text: '檢單匣 · 品牌 Logo 設計評選' }), dialog_button(doc, '關閉', () => dialog.close()),
    ]),
    h(doc, 'p', { text: '請為「檢單匣」選擇您喜愛的品牌標誌，點選任一方案即可立即套用並持久化儲存：' }),
    h(doc, 'div', { class: 'logo-card-grid' }, cards),
    h(doc, 'footer', { class: 'modal-footer' }, [
      // Inside the page: leaving it for another would unload the running application.
      dialog_button(doc, GALLERY_LINK_TEXT, () => {
        open_logo_gallery(doc, currentId, (id) => {
          choose(id);
          dialog.close();
        });
      }, { testid: 'logo-gallery-link' }),
    ]),
  ]);
  return dialog;
}
