// The logo gallery, inside the page: every design at full size and at the header's and the
// tab's sizes, with its palette and a button that applies it. A dialog over the logo choice,
// so the running application is never left for another page.
import { ModalDialog, dialog_button } from './dialogs';
import { h } from './dom';
import { LogoOptions } from './shell_logos';

export const LOGO_GALLERY_ID = 'logo-gallery-modal';
const SIZES = [256, 48, 36, 24] as const;

export function open_logo_gallery(doc: Document, currentId: string, choose: (id: string) => void): ModalDialog {
  const cards = LogoOptions.map((logo) => {
    const active = logo.id === currentId;
    const images = SIZES.map((size, index) => h(doc, 'img', {
      class: index === 0 ? 'logo-gallery-full' : undefined,
      attrs: { src: logo.image, alt: index === 0 ? logo.name : '', width: size, height: size },
    }));
    const swatches = logo.palette.map((colour) => {
      const swatch = h(doc, 'span', { class: 'logo-gallery-swatch', attrs: { title: colour } });
      // Through the style object: the page's policy refuses inline style attributes.
      swatch.style.backgroundColor = colour;
      return swatch;
    });
    const button = active
      ? dialog_button(doc, '目前使用中', () => undefined, { primary: true })
      : dialog_button(doc, '設為應用 Logo', () => {
        dialog.close();
        choose(logo.id);
      });
    return h(doc, 'article', { class: ['logo-gallery-card', active ? 'active' : null], data: { logoId: logo.id } }, [
      h(doc, 'div', { class: 'logo-gallery-sizes' }, images),
      h(doc, 'h3', { text: logo.name }),
      h(doc, 'p', { class: 'logo-card-subtitle', text: logo.subtitle }),
      h(doc, 'p', { class: 'logo-card-description', text: logo.description }),
      h(doc, 'div', { class: 'logo-gallery-palette' }, swatches),
      button,
    ]);
  });
  const dialog = new ModalDialog(doc, {
    label: '檢單匣 · 品牌 Logo 展示畫廊', id: LOGO_GALLERY_ID, class: 'logo-gallery-dialog', closeOnBackdrop: true,
  }, [
    h(doc, 'div', { class: 'modal-header' }, [
      h(doc, 'h2', { text: '檢單匣 · 品牌 Logo 展示畫廊' }), dialog_button(doc, '返回', () => dialog.close()),
    ]),
    h(doc, 'div', { class: 'logo-gallery-grid' }, cards),
  ]);
  return dialog;
}
