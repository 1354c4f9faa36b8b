// A stored photo as a displayable image: its bytes through the facade, shown through an object
// URL that the caller releases once.
import { make_app_error } from '../bridge/app_error';
import type { NativeOperations } from '../bridge/native_facade';
import type { ObjectUrls } from '../platform/object_urls';

export interface PhotoPreview {
  url: string;
  release(): void;
}

const previewable = /\.(png|jpe?g)$/i;

export class PhotoPreviewLoader {
  private readonly readPhotoBytes: NativeOperations['readPhotoBytes'];

  constructor(commands: Partial<Pick<NativeOperations, 'readPhotoBytes'>>, private readonly urls: ObjectUrls) {
    const read = commands.readPhotoBytes;
    if (typeof read !== 'function') throw make_app_error('STORAGE_UNAVAILABLE', '此環境無法讀取照片預覽');
    this.readPhotoBytes = (path) => read.call(commands, path);
  }

  async load(path: string): Promise<PhotoPreview> {
    if (!previewable.test(path)) throw make_app_error('INVALID_ARGUMENT', '此照片格式無法預覽');
    const bytes = await this.readPhotoBytes(path);
    if (!(bytes instanceof Uint8Array) || bytes.length === 0) throw make_app_error('STORAGE_UNAVAILABLE', '照片內容無法讀取');
    const url = this.urls.create(bytes, /\.png$/i.test(path) ? 'image/png' : 'image/jpeg');
    let released = false;
    return {
      url,
      release: () => {
        if (released) return;
        released = true;
        this.urls.revoke(url);
      },
    };
  }
}
