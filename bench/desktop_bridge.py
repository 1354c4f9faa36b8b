#!/usr/bin/env python3
"""The page's command bridge in the real window, under Xvfb, against the raw operations.

Usage: desktop_bridge.py --app build/kestrova --frame build/bench_command_frame
       [--bare build/bench_desktop_webview_message_baseline] [--calls 400]

1. Round trip: the page calls a trivial synchronous command (`get_runtime_capabilities`) through
   window.__KESTROVA_IPC__ many times in a row; the mean page-side time per call is set
   against the native command frame's own cost (BM_InvokeTableCommand of bench_command_frame,
   run in the same session).
2. Bytes: a 4 MiB photo from the page into `save_photo` (a Uint8Array argument, tagged base64
   on the way), set against the raw durable write of the same size (create, write, fsync,
   rename, fsync folder); and the same photo back through `read_photo_bytes` into a Uint8Array,
   set against a plain open and read of the file. The page's own base64 of the photo (the
   engine's toBase64 and fromBase64) is shown beside them.
3. With --bare, the bare mechanism under the same X server: a bare WebKit window whose page
   sends the same photo's base64 through a script message handler with reply and takes it back
   as the reply (encoding and decoding included, nothing else), and the trivial round trip there.
   The bridge's figures are set against it: what WebKit's carrying costs by itself, apart from
   what the bridge adds. The same view also fetches the photo as bytes from its custom scheme.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
from window_test import Profile, RunningApp, Xvfb  # noqa: E402
import window_test  # noqa: E402

PAGE = """
const ipc = window.__KESTROVA_IPC__;
const calls = %d;
for (let i = 0; i < 20; i++) await ipc.invoke('get_runtime_capabilities', {});
// The page clock is coarse (about 1 ms here), finer than one call only over many in a row.
const tripsStarted = performance.now();
for (let i = 0; i < calls; i++) await ipc.invoke('get_runtime_capabilities', {});
const tripMs = (performance.now() - tripsStarted) / calls;
const bytes = new Uint8Array(4 * 1024 * 1024);
for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
const folder = await ipc.invoke('get_default_picture_directory', {});
const sends = [];
const reads = [];
for (let i = 0; i < 11; i++) {
  const path = folder + '/bench-' + i + '.jpg';
  let t = performance.now();
  await ipc.invoke('save_photo', { path, bytes, overwrite: false });
  sends.push(performance.now() - t);
  t = performance.now();
  const back = await ipc.invoke('read_photo_bytes', { path });
  reads.push(performance.now() - t);
  if (!(back instanceof Uint8Array) || back.length !== bytes.length || back[12345] !== bytes[12345]) {
    throw new Error('the photo did not come back whole');
  }
}
// The page's own share of a photo: the engine's base64 of the 4 MiB both ways.
const encodes = [];
const decodes = [];
for (let i = 0; i < 7; i++) {
  let t = performance.now();
  const text = bytes.toBase64();
  encodes.push(performance.now() - t);
  t = performance.now();
  Uint8Array.fromBase64(text);
  decodes.push(performance.now() - t);
}
// The bridge's own steps on the page around the engine's base64, done as its scripts do them:
// the call's text written the plain way (the tagged form by a replacer, JSON.stringify writing
// the base64) and the way the bridge writes it now (a placeholder, the base64 put in after),
// each with toBase64 and the text made flat; and the answer's text taken apart (the id put
// before it, then cut off, and the byte tag's ends checked and cut off).
const plainCalls = [];
const splicedCalls = [];
const answers = [];
const tag = (key, value) => (value instanceof Uint8Array ? { $bytes: value.toBase64() } : value);
const placeholder = '\\u0000kestrova-bytes\\u0000';
const spliced = (call) => {
  const texts = [];
  const place = (key, value) => (value instanceof Uint8Array ? (texts.push(value.toBase64()), { $bytes: placeholder }) : value);
  const parts = JSON.stringify(call, place).split(JSON.stringify(placeholder));
  let text = parts[0];
  for (let i = 0; i < texts.length; i++) text += '"' + texts[i] + '"' + parts[i + 1];
  return text;
};
const encoded = bytes.toBase64();
const call = { id: 1, cmd: 'save_photo', args: { path: folder + '/x.jpg', bytes, overwrite: false } };
for (let i = 0; i < 7; i++) {
  let t = performance.now();
  const plain = JSON.stringify(call, tag);
  plain.charCodeAt(plain.length >> 1);
  plainCalls.push(performance.now() - t);
  t = performance.now();
  const text = spliced(call);
  text.charCodeAt(text.length >> 1);
  splicedCalls.push(performance.now() - t);
  if (text !== plain) throw new Error('the two call texts differ');
  t = performance.now();
  const detail = (i + 1) + ' ' + '{"ok":true,"value":{"$bytes":"' + encoded + '"}}';
  const space = detail.indexOf(' ');
  const body = detail.slice(space + 1);
  const inner = body.startsWith('{"ok":true,"value":{"$bytes":"') && body.endsWith('"}}') ? body.slice(30, body.length - 3) : '';
  answers.push(performance.now() - t);
  if (inner.length !== encoded.length) throw new Error('answer text taken apart wrongly');
}
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
return { tripMs, sendMs: median(sends), readMs: median(reads), encodeMs: median(encodes), decodeMs: median(decodes),
         plainCallMs: median(plainCalls), splicedCallMs: median(splicedCalls), answerTextMs: median(answers) };
"""


def frame_cost_us(frame):
    out = subprocess.run([frame, "--benchmark_filter=BM_InvokeTableCommand", "--benchmark_format=json",
                          "--benchmark_min_time=0.5"], capture_output=True, text=True, check=True).stdout
    result = json.loads(out)["benchmarks"][0]
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[result["time_unit"]]
    return result["real_time"] * scale


def durable_write_and_read_ms(size=4 * 1024 * 1024, runs=11):
    """Medians of the raw durable write (create, write, fsync, rename, fsync folder) and of a
    plain open and read of the written file."""
    data = os.urandom(size)
    folder = tempfile.mkdtemp(prefix="kestrova-bench-write-")
    writes, reads = [], []
    try:
        folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for i in range(runs):
                staging = os.path.join(folder, "staging")
                path = os.path.join(folder, "photo-%d.jpg" % i)
                started = time.monotonic()
                fd = os.open(staging, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                try:
                    os.write(fd, data)
                    os.fsync(fd)
                finally:
                    os.close(fd)
                os.rename(staging, path)
                os.fsync(folder_fd)
                writes.append((time.monotonic() - started) * 1000)
                started = time.monotonic()
                with open(path, "rb") as handle:
                    if len(handle.read()) != size:
                        raise RuntimeError("short read")
                reads.append((time.monotonic() - started) * 1000)
        finally:
            os.close(folder_fd)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return statistics.median(writes), statistics.median(reads)


def bare_carrier(program, display):
    """The figures of the bare WebKit message carrier (bench/desktop/webview_message_baseline.cpp)."""
    root = tempfile.mkdtemp(prefix="kestrova-bench-bare-")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "NO_AT_BRIDGE": "1",
           "HOME": root, "XDG_RUNTIME_DIR": root, "XDG_CACHE_HOME": root, "XDG_DATA_HOME": root}
    try:
        done = subprocess.run([program], env=env, capture_output=True, text=True, timeout=180)
        for line in done.stdout.splitlines():
            if line.startswith("RESULT "):
                return json.loads(line[len("RESULT "):])
        raise RuntimeError("the bare carrier gave no result: %s" % done.stderr[-500:])
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--frame", required=True)
    parser.add_argument("--bare")
    parser.add_argument("--calls", type=int, default=400)
    args = parser.parse_args()
    window_test.APP = args.app

    xvfb = Xvfb()
    profile = Profile()
    bare = None
    try:
        # Measured once the application's own start-up calls are over.
        app = RunningApp(profile, xvfb.display, window_test.WAIT_FOR_PAGE + PAGE % args.calls, then="close")
        try:
            page = app.result(timeout=180)
        finally:
            app.kill()
        if args.bare:
            bare = bare_carrier(args.bare, xvfb.display)
    finally:
        xvfb.close()
        profile.close()

    frame_us = frame_cost_us(args.frame)
    write_ms, read_ms = durable_write_and_read_ms()
    print("page round trip (get_runtime_capabilities): mean %.3f ms" % page["tripMs"])
    print("native command frame (BM_InvokeTableCommand): %.1f us" % frame_us)
    print("ratio: %.1f" % (page["tripMs"] * 1000 / frame_us))
    print("save_photo of 4 MiB from the page (Uint8Array, tagged base64): median %.1f ms" % page["sendMs"])
    print("raw durable write of 4 MiB (create, write, fsync, rename, fsync folder): median %.1f ms" % write_ms)
    print("ratio: %.2f" % (page["sendMs"] / write_ms))
    print("read_photo_bytes of 4 MiB into the page (Uint8Array): median %.1f ms" % page["readMs"])
    print("plain open and read of 4 MiB: median %.2f ms" % read_ms)
    print("ratio: %.1f" % (page["readMs"] / read_ms))
    print("page's own base64 of 4 MiB (toBase64 / fromBase64): medians %.1f ms / %.1f ms"
          % (page["encodeMs"], page["decodeMs"]))
    print("bridge's own steps on the page: the call's text with toBase64, written plainly %.1f ms, as the bridge"
          " writes it %.1f ms; the answer's text taken apart %.1f ms"
          % (page["plainCallMs"], page["splicedCallMs"], page["answerTextMs"]))
    if bare:
        print("bare WebKit carrier, trivial round trip: mean %.3f ms" % bare["tripMs"])
        print("bare WebKit carrier, 4 MiB sent (toBase64 + message): median %.1f ms (the message alone %.1f ms)"
              % (bare["sendMs"], bare["carrySendMs"]))
        print("bare WebKit carrier, 4 MiB back (reply + fromBase64): median %.1f ms (the reply alone %.1f ms)"
              % (bare["readMs"], bare["carryReadMs"]))
        print("bare WebKit view, the same 4 MiB as bytes fetched from a custom scheme: median %.1f ms" % bare["fetchMs"])
        print("bare carrier / raw: send %.2f (write), read %.1f (read)" % (bare["sendMs"] / write_ms, bare["readMs"] / read_ms))
        print("bridge / bare carrier: round trip %.2f, save %.2f, read %.2f"
              % (page["tripMs"] / bare["tripMs"], page["sendMs"] / bare["sendMs"], page["readMs"] / bare["readMs"]))


if __name__ == "__main__":
    main()
