// A y4m receipt scene played as a USB camera in Chromium: the sampler, stability and the
// tracker lock the receipt, a full-resolution still is taken and cropped to the locked
// rectangle, and the real crop worker rectifies the 2592 × 1944 still.
import { chromium, expect, test, type Browser } from "@playwright/test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { render_rgba, upright_receipt } from "../support/receipt_scenes";
import { serve_test_page, type TestPage } from "../support/page_server";
import { plane_of_rgba, write_y4m_frames } from "../support/scenes";

const WIDTH = 2592;
const HEIGHT = 1944;

// A 2592 × 1944 camera, a worker warp of it and a scene made at start: slow machines need time.
test.describe.configure({ timeout: 120_000 });

let browser: Browser;
let page: TestPage;
let sceneFolder: string;

test.beforeAll(async () => {
  sceneFolder = mkdtempSync(path.join(tmpdir(), "kestrova-scene-"));
  const scene = path.join(sceneFolder, "usb-receipt.y4m");
  const still = render_rgba({ width: WIDTH, height: HEIGHT, receipt: upright_receipt(WIDTH, HEIGHT, 0.3, 0.2, 0.4, 0.72) });
  write_y4m_frames(scene, WIDTH, HEIGHT, [plane_of_rgba(still, WIDTH, HEIGHT)], 5);
  page = await serve_test_page("test/page/harness/camera_pipeline.ts");
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream",
      `--use-file-for-fake-video-capture=${scene}`,
    ],
  });
});

test.afterAll(async () => {
  await browser?.close();
  await page?.close();
  rmSync(sceneFolder, { recursive: true, force: true });
});

test("a still receipt is locked, taken at full resolution and cropped to the locked rectangle", async () => {
  const tab = await browser.newPage();
  const errors: string[] = [];
  tab.on("pageerror", (error) => errors.push(String(error)));
  await tab.goto(page.url);
  await tab.waitForFunction(() => "run_pipeline" in globalThis);
  const outcome = await tab.evaluate((workerUrl) => (globalThis as any).run_pipeline(workerUrl), page.workerUrl);
  expect(errors).toEqual([]);
  expect(outcome.deviceLabel).toContain("usb-receipt.y4m");
  expect(outcome.still).toEqual({ width: WIDTH, height: HEIGHT, mimeType: "image/jpeg" });

  const b = outcome.geometry.bounds;
  expect(b.x).toBeCloseTo(0.3, 1);
  expect(b.width).toBeCloseTo(0.4, 1);
  const expectedWidth = Math.max(1, Math.min(WIDTH - Math.floor(b.x * WIDTH), Math.floor(b.width * WIDTH)));
  const expectedHeight = Math.max(1, Math.min(HEIGHT - Math.floor(b.y * HEIGHT), Math.floor(b.height * HEIGHT)));
  expect(outcome.crop).toEqual({
    width: expectedWidth,
    height: expectedHeight,
    mimeType: "image/jpeg",
    decodedWidth: expectedWidth,
    decodedHeight: expectedHeight,
    jpeg: true,
  });

  // The perspective path ran in the real worker: started once, never fell back.
  expect(outcome.workerDiagnostics).toEqual(["worker_start"]);
  expect(outcome.perspective.decodedWidth).toBe(outcome.perspective.width);
  const [c0, c1, c2, c3] = outcome.geometry.corners.map((c: { x: number; y: number }) => ({ x: c.x * WIDTH, y: c.y * HEIGHT }));
  const edge = (a: { x: number; y: number }, b: { x: number; y: number }) => Math.hypot(b.x - a.x, b.y - a.y);
  expect(outcome.perspective.width).toBe(Math.max(1, Math.round(Math.max(edge(c0, c1), edge(c3, c2)))));
  await tab.close();
});
