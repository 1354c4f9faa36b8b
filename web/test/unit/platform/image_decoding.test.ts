import { describe, expect, it, vi } from "vitest";
import { decode_image } from "../../../src/platform/camera_platform";

/** An image element as far as decoding goes: `decode` settles as the test says. */
class FakeImage {
  static decodes = true;
  src = "";
  naturalWidth = 0;
  naturalHeight = 0;
  removed: string[] = [];
  async decode(): Promise<void> {
    if (!FakeImage.decodes) throw Object.assign(new Error("undecodable"), { name: "EncodingError" });
    this.naturalWidth = 1280;
    this.naturalHeight = 960;
  }
  removeAttribute(name: string): void {
    this.removed.push(name);
    if (name === "src") this.src = "";
  }
}

function stub_page(decodes: boolean) {
  FakeImage.decodes = decodes;
  const revoked: string[] = [];
  const blobs: Blob[] = [];
  vi.stubGlobal("Image", FakeImage);
  vi.stubGlobal("URL", {
    createObjectURL: (blob: Blob) => {
      blobs.push(blob);
      return `blob:still-${blobs.length}`;
    },
    revokeObjectURL: (url: string) => void revoked.push(url),
  });
  // The ImageBitmap path copied every drawn picture back from the GPU first.
  vi.stubGlobal("createImageBitmap", () => Promise.reject(new Error("not the decoder to use")));
  return { revoked, blobs };
}

describe("decode_image", () => {
  it.each([
    ["a decodable still", true],
    ["an undecodable one", false],
  ])("decodes %s through an image element and lets its bytes go once", async (_, decodes) => {
    const page = stub_page(decodes);
    const decoding = decode_image(new Uint8Array([0xff, 0xd8, 0xff]), "image/jpeg");
    if (!decodes) {
      await expect(decoding).rejects.toMatchObject({ name: "EncodingError" });
      expect(page.revoked).toEqual(["blob:still-1"]);
      return;
    }
    const image = await decoding;
    expect(image).toBeInstanceOf(FakeImage);
    expect(image.src).toBe("blob:still-1");
    expect(page.blobs[0]!.type).toBe("image/jpeg");
    expect(page.revoked).toEqual([]);
    image.close();
    expect(page.revoked).toEqual(["blob:still-1"]);
    expect(image.src).toBe("");
  });
});
