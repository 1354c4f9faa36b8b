// The whole application on a still receipt scene played as a USB camera: exactly one automatic
// capture becomes a photo with its sidecar, a processing snapshot, a recognition whose invoice
// number makes it "valid", and one upload of that snapshot, whose answer of few points left is
// a lasting warning; the unchanged scene is not taken again.
import { chromium, expect, test, type Browser, type Page } from "@playwright/test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { serve_test_page, type TestPage } from "../support/page_server";
import { write_y4m } from "../support/scenes";

test.describe.configure({ timeout: 120_000 });

let browser: Browser;
let served: TestPage;
let sceneFolder: string;

test.beforeAll(async () => {
  sceneFolder = mkdtempSync(path.join(tmpdir(), "kestrova-app-scene-"));
  const scene = path.join(sceneFolder, "usb-receipt.y4m");
  write_y4m(scene, "still-receipt", { width: 640, height: 480, frames: 10 });
  served = await serve_test_page("test/page/harness/application_receipt.ts");
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
      `--use-file-for-fake-video-capture=${scene}`],
  });
});

test.afterAll(async () => {
  await browser?.close();
  await served?.close();
  rmSync(sceneFolder, { recursive: true, force: true });
});

type Outcome = {
  status: string; notice: { level: string; message: string; durationMs: number | null } | null; camera: string; photos: string[]; savePhoto: number; captureSession: string[]; snapshots: string[];
  recognitions: number; uploads: Record<string, unknown>[]; snapshotFiles: string[];
  sidecars: { path: string; text: string }[]; logged: Record<string, unknown>[];
};
const outcome = (tab: Page) => tab.evaluate(() => (globalThis as unknown as { receipt_outcome(): Outcome }).receipt_outcome());

test("a still receipt is captured once, recognised as valid and uploaded once from its snapshot", async () => {
  const tab = await browser.newPage();
  const errors: string[] = [];
  tab.on("pageerror", (error) => errors.push(String(error)));
  await tab.goto(served.url);
  await tab.waitForFunction(() => "start_receipt_app" in globalThis);
  const status = await tab.evaluate((workerUrl) =>
    (globalThis as unknown as { start_receipt_app(url: string): Promise<string> }).start_receipt_app(workerUrl), served.workerUrl);
  expect(status).toBe("ready");

  await expect.poll(async () => (await outcome(tab)).uploads.length, { timeout: 60_000 }).toBe(1);
  // The scene does not change: a second capture would have to wait for a change that never comes.
  await tab.waitForTimeout(4_000);
  const result = await outcome(tab);
  expect(errors).toEqual([]);
  expect(result.photos).toHaveLength(1);
  expect(result.savePhoto).toBe(1);
  // A sidecar that says "capturing" first, then the photo, its processing snapshot and the ready sidecar.
  expect(result.captureSession).toEqual(['begin_receipt_write', 'commit_receipt_metadata', 'save_photo',
    'create_photo_snapshot', 'commit_receipt_metadata', 'end_receipt_write']);
  expect(result.snapshots).toEqual(result.photos);
  expect(result.recognitions).toBe(1);
  const [photo] = result.photos;
  const sidecar = JSON.parse(result.sidecars.find((s) => s.path === `${photo}.json`)!.text);
  expect(sidecar.work.ocr.status).toBe("succeeded");
  expect(sidecar.category).toBe("valid");
  expect(sidecar.invoiceNumber).toBe("AB-12345678");
  expect(result.uploads).toHaveLength(1);
  // The snapshot the capture made (FakeNative names it by receipt, revision and photo).
  expect(result.uploads[0]!["filePath"])
    .toBe(`/fake/receipt-work/${sidecar.work.receiptId}.${sidecar.work.contentRevision}.${path.basename(photo!)}`);
  const operation = result.logged.find((e) => e["event"] === "upload" && e["phase"] === "start")!["operationId"];
  expect(result.logged.filter((e) => e["event"] === "upload").map((e) => [e["phase"], e["stage"] ?? e["operationId"]]))
    .toEqual([["start", operation], ["success", operation], ["success", "batch_added"]]);
  expect(result.logged.filter((e) => e["event"] === "ocr" && e["phase"] === "success")).toHaveLength(1);
  // Uploaded and settled: nothing needs the processing copy, which is released.
  expect(result.snapshotFiles).toEqual([]);
  // The service answered 7 points left: a warning that stays until it is dismissed.
  expect(result.notice).toMatchObject({
    level: "warning", durationMs: null, message: "可用積分偏低：7 分（上傳時快照，非最終扣費結果）。請及時補充積分。",
  });
  await tab.evaluate(() => (globalThis as unknown as { stop_receipt_app(): Promise<void> }).stop_receipt_app());
  await tab.close();
});
