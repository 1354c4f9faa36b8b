// Builds a test page's script (and the crop worker) with esbuild and serves them on
// loopback, so the page is a secure context (camera, module worker) without the shell.
import { createServer, type Server } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export interface TestPage {
  url: string;
  workerUrl: string;
  folder: string;
  close(): Promise<void>;
}

export async function serve_test_page(harness: string): Promise<TestPage> {
  const folder = mkdtempSync(path.join(tmpdir(), "kestrova-page-"));
  await esbuild.build({
    absWorkingDir: web,
    entryPoints: { harness: harness, "receipt-crop-worker": "src/crop/crop_worker.ts" },
    bundle: true,
    format: "esm",
    target: "es2022",
    outdir: folder,
    logLevel: "warning",
  });
  const files: Record<string, [string, string]> = {
    "/": ["text/html", `<!doctype html><meta charset="utf-8"><body><script type="module" src="/harness.js"></script></body>`],
    "/harness.js": ["text/javascript", readFileSync(path.join(folder, "harness.js"), "utf8")],
    "/receipt-crop-worker.js": ["text/javascript", readFileSync(path.join(folder, "receipt-crop-worker.js"), "utf8")],
  };
  const server: Server = createServer((request, response) => {
    const file = files[new URL(request.url ?? "/", "http://localhost").pathname];
    if (file === undefined) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": file[0], "cache-control": "no-store" }).end(file[1]);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  const port = typeof address === "object" && address !== null ? address.port : 0;
  return {
    url: `http://localhost:${port}/`,
    workerUrl: `/receipt-crop-worker.js`,
    folder,
    close: async () => {
      await new Promise<void>((resolve) => server.close(() => resolve()));
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
