import { describe, expect, it } from 'vitest';
import { PhotoPreviewLoader } from '../../../src/receipts/photo_preview_loader';
import { fake_storage, FOLDER } from '../../support/storage_harness';

function loader() {
  const { native, facade } = fake_storage();
  const made: [number, string][] = [];
  const revoked: string[] = [];
  const urls = { create: (bytes: Uint8Array, type: string) => { made.push([bytes.length, type]); return `blob:${made.length}`; },
    revoke: (url: string) => { revoked.push(url); } };
  return { native, made, revoked, loader: new PhotoPreviewLoader(facade, urls) };
}

describe('PhotoPreviewLoader', () => {
  it('shows a stored photo through an object URL of its type and releases it once', async () => {
    const { native, made, revoked, loader: preview } = loader();
    native.writeFile(`${FOLDER}/a.PNG`, new Uint8Array([1, 2]));
    const shown = await preview.load(`${FOLDER}/a.PNG`);
    expect(made).toEqual([[2, 'image/png']]);
    shown.release();
    shown.release();
    expect(revoked).toEqual([shown.url]);
  });

  it('refuses other formats, empty photos and a facade that cannot read photos', async () => {
    const { native, loader: preview } = loader();
    await expect(preview.load(`${FOLDER}/a.gif`)).rejects.toEqual({ code: 'INVALID_ARGUMENT', message: '此照片格式無法預覽' });
    native.writeFile(`${FOLDER}/empty.jpeg`, new Uint8Array());
    await expect(preview.load(`${FOLDER}/empty.jpeg`)).rejects.toEqual({ code: 'STORAGE_UNAVAILABLE', message: '照片內容無法讀取' });
    expect(() => new PhotoPreviewLoader({}, { create: () => '', revoke: () => {} }))
      .toThrow(expect.objectContaining({ message: '此環境無法讀取照片預覽' }) as unknown as Error);
  });
});
