// Object URLs of in-memory images, the one user of the page's URL and Blob globals.

export interface ObjectUrls {
  create(bytes: Uint8Array, mimeType: string): string;
  revoke(url: string): void;
}

export const system_object_urls: ObjectUrls = {
  create: (bytes, mimeType) => globalThis.URL.createObjectURL(new globalThis.Blob([bytes as BlobPart], { type: mimeType })),
  revoke: (url) => globalThis.URL.revokeObjectURL(url),
};
