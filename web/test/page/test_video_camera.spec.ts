// A 2-second VP8 WebM made with gstreamer plays as a camera in Chromium: the bridge lists it,
// its address is served as the shell's local-file proxy serves it (cross-origin, with the
// page's origin allowed), the device manager opens it, the preview shows the video while it
// plays and black after its end while the track stays live.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { serve_test_page, type TestPage } from "../support/page_server";
import { pagePaths } from "./page_paths";

const LOCAL_FILE_ORIGIN = "http://asset.localhost";

let page: TestPage;
let folder: string;
let video: string;

test.beforeAll(async () => {
  folder = mkdtempSync(path.join(tmpdir(), "kestrova-test-video-"));
  video = path.join(folder, "receipt.webm");
  execFileSync("gst-launch-1.0", [
    "-q", "videotestsrc", "num-buffers=40", "!", "video/x-raw,width=320,height=240,framerate=20/1",
    "!", "vp8enc", "!", "webmmux", "!", "filesink", `location=${video}`,
  ]);
  page = await serve_test_page("test/page/harness/test_video_camera.ts");
});

test.afterAll(async () => {
  await page?.close();
  rmSync(folder, { recursive: true, force: true });
});

test("a test video plays as a camera and shows black after its end, its track still live", async ({ page: tab }) => {
  const pageOrigin = new URL(page.url).origin;
  const served: string[] = [];
  await tab.addInitScript({ path: pagePaths.initScript });
  await tab.addInitScript((file) => {
    (globalThis as unknown as { __kestrovaFake: { testVideos: unknown[] } }).__kestrovaFake.testVideos = [
      { name: "receipt.webm", path: file },
      { name: "../escape.webm", path: "/etc/passwd" },
    ];
  }, video);
  await tab.route(`${LOCAL_FILE_ORIGIN}/**`, async (route) => {
    const file = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
    served.push(file);
    if (file !== video) return route.fulfill({ status: 404 });
    await route.fulfill({
      status: 200,
      body: readFileSync(file),
      headers: { "content-type": "video/webm", "access-control-allow-origin": pageOrigin },
    });
  });
  const errors: string[] = [];
  tab.on("pageerror", (error) => errors.push(String(error)));
  await tab.goto(page.url);
  await tab.waitForFunction(() => "run_test_video" in globalThis);
  const outcome = await tab.evaluate((id) => (globalThis as any).run_test_video(id), "test-video:receipt.webm");

  expect(errors).toEqual([]);
  expect(outcome.errors).toEqual([]);
  expect(served).toContain(video);
  expect(outcome.devices.filter((d: { groupId?: string }) => d.groupId === "test-video")).toEqual([
    { deviceId: "test-video:receipt.webm", label: "Test: receipt.webm", kind: "videoinput", groupId: "test-video" },
  ]);
  expect(outcome.trackKind).toBe("video");
  // videotestsrc's colour bars while playing; nothing but black after the end.
  expect(outcome.playing.mean).toBeGreaterThan(60);
  expect(outcome.ended).toEqual(["test-video:receipt.webm"]);
  expect(outcome.afterEnd).toEqual({ mean: 0, max: 0 });
  expect(outcome.trackState).toBe("live");
  expect(outcome.connection).toBe("connected");
  expect(outcome.disposed).toEqual({ trackState: "ended", hiddenElements: 0 });
});
