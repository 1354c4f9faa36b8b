#!/usr/bin/env python3
"""Starts the real desktop application under a private Xvfb server and drives its page.

Usage: window_test.py --app <kestrova executable> [--update-server <program>] [--web-dist <folder>]
       [--artifacts <folder>] [unittest names...]

Screenshots are kept in the artifacts folder (default: test-artifacts beside the application).

The application must be a test build: it reads KESTROVA_TEST_SCRIPT and friends
(src/desktop/test_hook.h).
"""

import argparse
import base64
import fcntl
import hashlib
import json
import math
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import receipt_videos  # noqa: E402

APP = None
UPDATE_SERVER = None
WEB_DIST = None
ARTIFACTS = None
RESULT = "KESTROVA_TEST_RESULT "
FIRST_ANSWER = "KESTROVA_TEST_FIRST_ANSWER"
NOT_ALLOWED = "command {} not allowed by the permission set"


class Xvfb:
    """A private X server; its display number comes back through -displayfd."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Profile:
    """HOME and the XDG folders of one test, in a temporary folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kestrova-window-")
        self.home = os.path.join(self.root, "home")
        self.state = os.path.join(self.root, "state")
        self.data = os.path.join(self.root, "data")
        self.runtime = os.path.join(self.root, "run")
        for folder in (self.home, self.state, self.data, self.runtime):
            os.makedirs(folder, mode=0o700)

    @property
    def local_data(self):
        return os.path.join(self.state, "com.tallmarsh.app")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


# The media framework's plugin registry is kept across profiles, as a returning user's is: a
# fresh one is rebuilt by the first camera call of every run (1 s on a quiet machine, up to 20 s
# under load), which no one pays after their first start.
MEDIA_REGISTRY = os.path.join(tempfile.gettempdir(), "kestrova-window-gstreamer-%d.bin" % os.getuid())


def warm_media_registry():
    """Builds the shared registry now, when the tool for it is installed, so no timed run builds it."""
    inspect = shutil.which("gst-inspect-1.0")
    if inspect:
        subprocess.run([inspect], env=dict(os.environ, GST_REGISTRY=MEDIA_REGISTRY),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


class RunningApp:
    def __init__(self, profile, display, script=None, then=None, extra_env=None):
        env = {
            "GST_REGISTRY": MEDIA_REGISTRY,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": profile.home,
            "XDG_STATE_HOME": profile.state,
            "XDG_DATA_HOME": profile.data,
            "XDG_CONFIG_HOME": os.path.join(profile.root, "config"),
            "XDG_CACHE_HOME": os.path.join(profile.root, "cache"),
            "XDG_RUNTIME_DIR": profile.runtime,
            "NO_AT_BRIDGE": "1",
            "KESTROVA_TEST_MARK_FIRST_ANSWER": "1",
        }
        if display:
            env["DISPLAY"] = display
        if script is not None:
            path = os.path.join(profile.root, "script-%d.js" % time.monotonic_ns())
            with open(path, "w", encoding="utf-8") as out:
                out.write(script)
            env["KESTROVA_TEST_SCRIPT"] = path
        if then is not None:
            env["KESTROVA_TEST_THEN"] = then
        env.update(extra_env or {})
        self.started = time.monotonic()
        self.process = subprocess.Popen([APP], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, encoding="utf-8", errors="replace")
        self.lines = queue.Queue()
        self.err = []
        self.readers = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=lambda: self.err.extend(self.process.stderr), daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_line(self, prefix, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line %r within %ss; stderr: %s" % (prefix, timeout, "".join(self.err)[-2000:]))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError("output ended before %r; exit %s; stderr: %s"
                                     % (prefix, self.process.poll(), "".join(self.err)[-2000:]))
            if line.startswith(prefix):
                return line[len(prefix):]

    def result(self, timeout=60):
        return json.loads(self.wait_line(RESULT, timeout))

    def wait_exit(self, timeout=60):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for reader in self.readers:
            reader.join(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()


class WindowCase(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb()
        self.profile = Profile()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.kill()
        self.xvfb.close()
        self.profile.close()

    def start(self, script=None, then=None, display=True, extra_env=None):
        app = RunningApp(self.profile, self.xvfb.display if display else None, script, then, extra_env)
        self.apps.append(app)
        return app


# Waits until the page's start-up has ended (ready or failed), so its first calls are done.
WAIT_FOR_PAGE = """
const stage = () => document.querySelector('[data-testid="startup-stage"]');
for (let i = 0; i < 1500 && (!stage() || ['idle', 'loading'].includes(stage().dataset.state)); i++) await new Promise(r => setTimeout(r, 10));
"""


class PageAndBridge(WindowCase):
    def test_page_round_trip_refusals_and_close(self):
        script = WAIT_FOR_PAGE + """
const ipc = window.__KESTROVA_IPC__;
const settle = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
const out = { page: stage().dataset.state, origin: location.origin,
              size: [window.innerWidth, window.innerHeight], title: document.title };
out.providers = await settle(ipc.invoke('get_supported_ocr_providers', {}));
out.refused = {};
for (const name of ['plugin:updater|download_and_install', 'plugin:window|close', 'plugin:event|listen',
                    'plugin:opener|open_url', 'plugin:dialog|open', 'no_such_command']) {
  out.refused[name] = await settle(ipc.invoke(name, {}));
}
out.badArgs = await settle(ipc.invoke('get_supported_ocr_providers', [1, 2]));
out.commandError = await settle(ipc.invoke('open_external_url', { url: 'http://example.com/' }));
// The handler lives in an isolated world of the top frame only.
out.pageSeesHandler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrovaIpc);
const frame = document.createElement('iframe');
document.body.append(frame);
await new Promise(r => setTimeout(r, 100));
out.frameBridge = typeof frame.contentWindow.__KESTROVA_IPC__;
// Embedded files: a known key loads, a missing key does not; inline script is refused.
const load = (src) => new Promise(r => { const e = document.createElement('script'); e.src = src;
  e.onload = () => r('loaded'); e.onerror = () => r('error'); document.head.append(e); });
out.knownScript = await load(document.querySelector('script[type=module]').getAttribute('src') + '?again');
out.missingScript = await load('/assets/missing.js');
const inline = document.createElement('script');
inline.textContent = 'window.__inlineRan = true';
document.head.append(inline);
out.inlineRan = window.__inlineRan === true;
// Navigation and new windows outside our content are refused.
out.opened = window.open('https://example.com/') === null;
location.href = 'https://example.com/';
await new Promise(r => setTimeout(r, 300));
out.location = location.href;
return out;
"""
        app = self.start(script, then="close")
        out = app.result()
        providers = out["providers"]["ok"]
        self.assertIsInstance(providers, list)
        self.assertEqual(out["page"], "ready")
        self.assertEqual(out["origin"], "kestrova://localhost")
        self.assertEqual(out["size"], [1440, 1120])
        self.assertEqual(out["title"], "檢單匣")
        for name, answer in out["refused"].items():
            self.assertEqual(answer, {"error": NOT_ALLOWED.format(name)})
        self.assertIsInstance(out["badArgs"]["error"], str)
        record = out["commandError"]["error"]
        self.assertIsInstance(record, dict)
        self.assertEqual(sorted(record), ["code", "message"])
        self.assertFalse(out["pageSeesHandler"])
        self.assertEqual(out["frameBridge"], "undefined")
        self.assertEqual(out["knownScript"], "loaded")
        self.assertEqual(out["missingScript"], "error")
        self.assertFalse(out["inlineRan"])
        self.assertTrue(out["opened"])
        self.assertEqual(out["location"], "kestrova://localhost/index.html")
        self.assertEqual(app.wait_exit(), 0)
        self.assertTrue(os.path.isdir(os.path.join(self.profile.local_data, "webview", "data")))


class ExitCodes(WindowCase):
    def test_requested_code_survives_the_drain(self):
        app = self.start(WAIT_FOR_PAGE + "return stage().dataset.state;", then="exit:3")
        self.assertEqual(app.result(), "ready")
        self.assertEqual(app.wait_exit(), 3)

    def test_signals_are_exit_requests(self):
        for signal_number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signal_number):
                app = self.start()
                app.wait_line(FIRST_ANSWER)
                app.process.send_signal(signal_number)
                self.assertEqual(app.wait_exit(), 0)

    def test_repeated_close_requests_exit_once(self):
        script = WAIT_FOR_PAGE + "return 'ready';"
        app = self.start(script)
        app.result()
        for _ in range(3):
            app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)


class PhotoBytes(WindowCase):
    """Photo bytes through the real bridge: a Uint8Array argument, a Uint8Array answer."""

    def test_photo_bytes_travel_as_uint8array_both_ways(self):
        script = WAIT_FOR_PAGE + """
const ipc = window.__KESTROVA_IPC__;
const settle = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
const folder = await ipc.invoke('get_default_picture_directory', {});
const photo = new Uint8Array(300000);
for (let i = 0; i < photo.length; i++) photo[i] = (i * 2654435761) >>> 24;
const saved = await ipc.invoke('save_photo', { path: folder + '/bridge.jpg', bytes: photo, overwrite: false });
const back = await ipc.invoke('read_photo_bytes', { path: folder + '/bridge.jpg' });
await ipc.invoke('save_photo', { path: folder + '/numbers.jpg', bytes: [0, 1, 255], overwrite: false });
const numbers = await ipc.invoke('read_photo_bytes', { path: folder + '/numbers.jpg' });
const notBytes = await settle(ipc.invoke('save_photo', { path: folder + '/x.jpg', bytes: { $bytes: 'AAH/', x: 1 }, overwrite: false }));
// The page puts a photo's base64 into the call's text after writing the rest; a call whose
// other values hold its placeholder is written the plain way, so no value is mistaken for it.
const calls = [];
document.addEventListener('kestrova-ipc-call', (event) => calls.push(event.detail));
const placeholder = '\\u0000kestrova-bytes\\u0000';
const markedArgs = { path: folder + '/marked.jpg', bytes: Uint8Array.of(0, 1, 255), overwrite: false, note: placeholder };
await settle(ipc.invoke('save_photo', markedArgs));
const marked = calls.find((text) => text.includes('marked.jpg')) || '';
const plain = JSON.stringify({ cmd: 'save_photo', args: { ...markedArgs, bytes: { $bytes: 'AAH/' } } }).slice(1);
return {
  markedWrittenPlainly: marked.endsWith(',' + plain),
  fileName: saved.fileName,
  isBytes: back instanceof Uint8Array,
  same: back.length === photo.length && back.every((b, i) => b === photo[i]),
  numbers: Array.from(numbers),
  notBytes,
};
"""
        app = self.start(script, then="close")
        out = app.result()
        self.assertEqual(out["fileName"], "bridge.jpg")
        self.assertTrue(out["markedWrittenPlainly"])
        self.assertTrue(out["isBytes"])
        self.assertTrue(out["same"])
        self.assertEqual(out["numbers"], [0, 1, 255])
        self.assertEqual(out["notBytes"], {"error": "invalid args `bytes` for command `save_photo`: "
                                                     "invalid type: object, expected a sequence of bytes"})
        self.assertEqual(app.wait_exit(), 0)


    def test_byte_values_come_back_whole_with_and_without_native_base64(self):
        # One table through both encoders of the page script: the engine's own base64 and the
        # fallback for engines without it (removed for the second pass). The back end refuses to
        # read an empty photo, so the empty one is checked on disk.
        every_value = base64.b64encode(bytes(range(256))).decode()
        script = WAIT_FOR_PAGE + WITHOUT_NATIVE_BASE64 + """
const ipc = window.__KESTROVA_IPC__;
const folder = await ipc.invoke('get_default_picture_directory', {});
const big = new Uint8Array(4 * 1024 * 1024);
for (let i = 0; i < big.length; i++) big[i] = (i * 2654435761) >>> 24;
const cases = {
  everyValue: Uint8Array.from({ length: 256 }, (_, i) => i),
  empty: new Uint8Array(0),
  oneByte: Uint8Array.of(0xfb),
  twoBytes: Uint8Array.of(0xff, 0xfe),
  viewIntoLargerBuffer: big.subarray(1001, 1001 + 70001),
  fourMiB: big,
};
const same = (a, b) => {
  if (!(a instanceof Uint8Array) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
};
// What crosses the bridge for the 256 byte values, seen from the page: the tagged form both ways.
const seen = { call: 0, answer: 0 };
document.addEventListener('kestrova-ipc-call', (event) => {
  if (event.detail.includes('"bytes":{"$bytes":"%(every)s"}')) seen.call++;
});
document.addEventListener('kestrova-ipc-answer', (event) => {
  if (event.detail.startsWith('{"id":') && event.detail.endsWith(',"ok":true,"value":{"$bytes":"%(every)s"}}')) seen.answer++;
});
const run = async (encoder) => {
  const out = {};
  for (const [name, bytes] of Object.entries(cases)) {
    const path = folder + '/收據-' + encoder + '-' + name + '.jpg';
    const saved = await ipc.invoke('save_photo', { path, bytes, overwrite: false });
    out[name] = { fileName: saved.fileName };
    if (bytes.length === 0) out[name].path = saved.absolutePath;
    else out[name].same = same(await ipc.invoke('read_photo_bytes', { path }), bytes);
  }
  out.tagged = [seen.call, seen.answer];
  seen.call = seen.answer = 0;
  return out;
};
return { native: await run('native'), fallback: await withoutNativeBase64(() => run('fallback')) };
""" % {"every": every_value}
        app = self.start(script, then="close")
        out = app.result(timeout=150)
        for encoder in ("native", "fallback"):
            got = out[encoder]
            with self.subTest(encoder=encoder):
                # Once each way: the save of the 256 values and the read of them.
                self.assertEqual(got.pop("tagged"), [1, 1])
                empty = got.pop("empty")
                self.assertEqual(empty["fileName"], "收據-%s-empty.jpg" % encoder)
                self.assertEqual(os.path.getsize(empty["path"]), 0)
                for name, result in got.items():
                    self.assertEqual(result, {"fileName": "收據-%s-%s.jpg" % (encoder, name), "same": True}, name)
        self.assertEqual(app.wait_exit(), 0)

    def test_answers_are_read_as_their_json_says(self):
        # Answers put in front of the page as the relay hands them on ({"id":<n>,…}),
        # ahead of the back end's own answer. A byte command's answer is taken from its text
        # only when that is exactly what the JSON says; every other command's answer is the
        # JSON it is, also where a service's object looks like the byte tag.
        script = WAIT_FOR_PAGE + WITHOUT_NATIVE_BASE64 + r"""
const ipc = window.__KESTROVA_IPC__;
const answers = {
  empty: '{"ok":true,"value":{"$bytes":""}}',
  bytes: '{"ok":true,"value":{"$bytes":"AAH/"}}',
  escapedSlash: '{"ok":true,"value":{"$bytes":"AAH\\/"}}',
  twoKeys: '{"ok":true,"value":{"$bytes":"AAH/","x":"y"}}',
  unpadded: '{"ok":true,"value":{"$bytes":"AAH"}}',
  nested: '{"ok":true,"value":{"photo":{"$bytes":"AAH/"}}}',
  service: '{"ok":true,"value":{"$bytes":"AAEC"}}',
  notBase64: '{"ok":true,"value":{"$bytes":"!!"}}',
  text: '{"ok":true,"value":"}}"}',
  commandError: '{"ok":false,"error":{"code":"X","message":"收據"}}',
  cutShort: '{"ok":true,"value":{"$bytes":"}}',
  rawNewline: '{"ok":true,"value":{"$bytes":"AAH/\n"}}',
};
let body = null;
document.addEventListener('kestrova-ipc-call', (event) => {
  const call = JSON.parse(event.detail);
  if (call.args.answerProbe !== true) return;
  document.dispatchEvent(new CustomEvent('kestrova-ipc-answer', { detail: '{"id":' + call.id + ',' + body.slice(1) }));
});
const shown = (value) => (value instanceof Uint8Array ? { bytes: Array.from(value) } : { value });
const run = async () => {
  const out = {};
  for (const command of ['read_photo_bytes', 'get_recognition_options', 'upload_invoice_photo']) {
    out[command] = {};
    for (const [name, text] of Object.entries(answers)) {
      body = text;
      out[command][name] = await ipc.invoke(command, { answerProbe: true }).then(shown, (error) =>
        ({ error: typeof error === 'string' ? 'text' : error }));
    }
  }
  return out;
};
return { native: await run(), fallback: await withoutNativeBase64(run) };
"""
        app = self.start(script, then="close")
        out = app.result()
        byte_answer = {
            "empty": {"bytes": []},
            "bytes": {"bytes": [0, 1, 255]},
            "escapedSlash": {"bytes": [0, 1, 255]},
            "twoKeys": {"value": {"$bytes": "AAH/", "x": "y"}},
            "unpadded": {"bytes": [0, 1]},
            "nested": {"value": {"photo": {"$bytes": "AAH/"}}},
            "service": {"bytes": [0, 1, 2]},
            "notBase64": {"error": "text"},
            "text": {"value": "}}"},
            "commandError": {"error": {"code": "X", "message": "收據"}},
            "cutShort": {"error": "text"},
            "rawNewline": {"error": "text"},
        }
        json_answer = dict(byte_answer, empty={"value": {"$bytes": ""}}, bytes={"value": {"$bytes": "AAH/"}},
                           escapedSlash={"value": {"$bytes": "AAH/"}}, unpadded={"value": {"$bytes": "AAH"}},
                           service={"value": {"$bytes": "AAEC"}}, notBase64={"value": {"$bytes": "!!"}})
        expected = {"read_photo_bytes": byte_answer, "get_recognition_options": json_answer,
                    "upload_invoice_photo": json_answer}
        for encoder in ("native", "fallback"):
            for command, answers in expected.items():
                for name, want in answers.items():
                    with self.subTest(encoder=encoder, command=command, answer=name):
                        self.assertEqual(out[encoder][command][name], want)
        self.assertEqual(app.wait_exit(), 0)


    def test_answer_texts_arrive_whole_and_each_finds_its_call(self):
        # Settled sidecars whose recognised text holds what a text can lose on its way to the
        # page: Chinese, characters outside the BMP, every kind of escape, and one large enough
        # that a scan page of them is an answer of megabytes. The page reads them one by one and
        # through a scan, all at once so that the answers interleave, and compares each with the
        # text written here.
        folder = pictures_folder(self.profile)
        os.makedirs(folder, mode=0o700)
        big_unit = "統一發票 AB-12345678 合計 2,345 元 \"x\" \\ \n\t😀𠀀 "
        texts = {
            "chinese": "統一發票 總計 123 元 收據",
            "beyond_bmp": "𠀀𠜎 😀🧾 receipt",
            "escapes": "quote \" backslash \\ slash / newline \n tab \t bell \x07 nul \x00 separators \u2028\u2029 LONE end",
            "large": big_unit * (600_000 // len(big_unit.encode("utf-8"))),
        }
        expected = {}
        for index, (name, text) in enumerate(texts.items()):
            document = settled_sidecar(index)
            document["ocrText"] = text
            content = json.dumps(document, ensure_ascii=False).replace("LONE", "\\ud800")
            photo = os.path.join(folder, "%s.jpg" % name)
            with open(photo, "wb") as out:
                out.write(b"\xff\xd8\xff\xd9")
            with open(photo + ".json", "w", encoding="utf-8") as out:
                out.write(content)
            expected[photo + ".json"] = content
        script = WAIT_FOR_PAGE + """
const ipc = window.__KESTROVA_IPC__;
const expected = %(expected)s;
const paths = Object.keys(expected);
const folder = %(folder)s;
// A call the back end refuses before it reads its id (the id twice) is still answered to it.
const refusal = new Promise((resolve) => document.addEventListener('kestrova-ipc-answer', (event) => {
  if (event.detail.startsWith('{"id":987654,')) resolve(JSON.parse(event.detail));
}));
document.dispatchEvent(new CustomEvent('kestrova-ipc-call',
  { detail: '{"id":987654,"id":987655,"cmd":"get_default_picture_directory","args":{}}' }));
// The start-up's own work after "ready" may hold the folder's storage for a moment ("busy").
const whenFree = async (cmd, args) => {
  for (let attempt = 0; ; attempt++) {
    try { return await ipc.invoke(cmd, args); } catch (error) {
      if (attempt >= 100 || !error || error.code !== 'STORAGE_UNAVAILABLE') throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
};
const scanned = async () => {
  try {
    const begun = await whenFree('begin_receipt_metadata_scan', { directory: folder });
    const seen = {};
    let page = { nextCursor: begun.cursor, complete: false };
    let pages = 0;
    while (!page.complete) {
      page = await whenFree('read_receipt_metadata_page', { scanId: begun.scanId, cursor: page.nextCursor });
      pages += 1;
      for (const entry of page.entries) seen[entry.path] = entry.content;
    }
    await whenFree('close_receipt_metadata_scan', { scanId: begun.scanId });
    return { seen, pages };
  } catch (error) {
    return { seen: {}, pages: 0, error };
  }
};
// The scan and the reads each beside calls of another command (one folder's storage calls may
// answer "busy" beside each other, by design).
const otherCalls = (count) => Array.from({ length: count }, () =>
  ipc.invoke('get_supported_ocr_providers', {}).then((providers) => ({ providers: JSON.stringify(providers) })));
const [scan, ...besideScan] = await Promise.all([scanned(), ...otherCalls(8)]);
const calls = [];
for (let round = 0; round < 3; round++) {
  for (const path of round === 1 ? [...paths].reverse() : paths) {
    calls.push(whenFree('read_receipt_metadata', { path }).then((text) => ({ path, text }), (error) => ({ path, error })));
    calls.push(...otherCalls(1));
  }
}
const answers = [...besideScan, ...await Promise.all(calls)];
const out = { read: {}, scanned: {}, providers: new Set(), pages: scan.pages, scanError: scan.error || null,
              refusal: await refusal };
for (const answer of answers) {
  if ('providers' in answer) { out.providers.add(answer.providers); continue; }
  (out.read[answer.path] ||= []).push(answer.error || answer.text === expected[answer.path]);
}
for (const path of paths) out.scanned[path] = scan.seen[path] === expected[path];
out.providers = [...out.providers];
out.sizes = paths.map((path) => [path, (scan.seen[path] || '').length, expected[path].length]);
return out;
""" % {"expected": json.dumps(expected), "folder": json.dumps(folder)}
        app = self.start(script, then="close")
        out = app.result(timeout=150)
        self.assertIsNone(out["scanError"])
        for path in expected:
            with self.subTest(path=os.path.basename(path)):
                self.assertEqual(out["read"][path], [True, True, True])
                self.assertTrue(out["scanned"][path], out["sizes"])
        # every answer of the other command is its own, alike
        self.assertEqual(len(out["providers"]), 1)
        self.assertIsInstance(json.loads(out["providers"][0]), list)
        self.assertEqual(out["pages"], 1)
        refusal = out["refusal"]
        self.assertEqual((refusal["id"], refusal["ok"]), (987654, False))
        self.assertIsInstance(refusal["error"], str)
        self.assertEqual(app.wait_exit(), 0)

# Runs `run` with the engine's base64 (Uint8Array toBase64 / fromBase64) removed, so that the
# page script's fallbacks do the work, and puts them back after.
WITHOUT_NATIVE_BASE64 = """
const withoutNativeBase64 = async (run) => {
  const toBase64 = Object.getOwnPropertyDescriptor(Uint8Array.prototype, 'toBase64');
  const fromBase64 = Object.getOwnPropertyDescriptor(Uint8Array, 'fromBase64');
  if (!toBase64 || !fromBase64) throw new Error('the engine has no base64 of its own');
  delete Uint8Array.prototype.toBase64;
  delete Uint8Array.fromBase64;
  try { return await run(); } finally {
    Object.defineProperty(Uint8Array.prototype, 'toBase64', toBase64);
    Object.defineProperty(Uint8Array, 'fromBase64', fromBase64);
  }
};
"""


def runtime_log_records(profile):
    """The runtime log's records that are JSON objects, in file order."""
    logs = os.path.join(profile.local_data, "logs")
    records = []
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        path = os.path.join(logs, name)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as handle:
            for line in handle:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if isinstance(record, dict):
                    records.append(record)
    return records


class StartUpSignals(WindowCase):
    """A termination request while the program starts: before its setup, and after the setup
    but before the window exists. Either way the drain runs and the exit code is 0."""

    def test_termination_during_start_up_ends_with_the_drain(self):
        for stage in ("setup", "window"):
            with self.subTest(stage=stage):
                profile = Profile()
                self.addCleanup(profile.close)
                app = RunningApp(profile, self.xvfb.display, extra_env={"KESTROVA_TEST_HOLD": stage})
                self.apps.append(app)
                app.wait_line("KESTROVA_TEST_HOLDING " + stage)
                app.process.send_signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0, "".join(app.err)[-2000:])
                shutdown = [(r.get("phase"), r.get("stage")) for r in runtime_log_records(profile)
                            if r.get("event") == "shutdown"]
                self.assertIn(("start", "native_drain"), shutdown)
                self.assertIn(("success", "native_drain"), shutdown)


class WindowSize(WindowCase):
    def test_window_stays_at_least_at_its_minimum(self):
        script = """
let size = [];
for (let i = 0; i < 100; i++) {
  await new Promise(r => setTimeout(r, 20));
  size = [window.innerWidth, window.innerHeight];
  if (size[0] !== 1440) break;
}
return size;
"""
        app = self.start(script, then="close", extra_env={"KESTROVA_TEST_SHRINK": "1"})
        self.assertEqual(app.result(), [1100, 820])
        self.assertEqual(app.wait_exit(), 0)


class SingleInstance(WindowCase):
    def test_second_start_ends_at_once_and_the_first_keeps_running(self):
        first = self.start()
        first.wait_line(FIRST_ANSWER)
        # No display: the second start must end before it would need one.
        second = self.start(display=False)
        self.assertEqual(second.wait_exit(timeout=20), 0)
        self.assertEqual("".join(second.err), "")
        time.sleep(0.3)
        self.assertIsNone(first.process.poll())
        first.process.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait_exit(), 0)
        # With the first gone, a new start runs again.
        third = self.start()
        third.wait_line(FIRST_ANSWER)
        third.process.send_signal(signal.SIGTERM)
        self.assertEqual(third.wait_exit(), 0)


def write_tone(path, seconds=0.5, rate=8000):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        frames = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                          for i in range(int(seconds * rate)))
        out.writeframes(frames)


class LocalFiles(WindowCase):
    def test_only_test_video_files_are_served(self):
        scope = os.path.join(self.profile.local_data, "test_video")
        served = os.path.join(scope, "tone 一.wav")
        beside = os.path.join(self.profile.local_data, "beside.wav")
        linked = os.path.join(scope, "link.wav")
        write_tone(served)
        write_tone(beside)
        os.symlink(beside, linked)
        paths = {"served": served, "beside": beside, "linked": linked,
                 "climbing": os.path.join(scope, "..", "beside.wav"),
                 "missing": os.path.join(scope, "missing.wav")}
        script = """
const paths = %s;
const play = (path) => new Promise((resolve) => {
  const media = document.createElement('audio');
  media.crossOrigin = 'anonymous';
  media.preload = 'auto';
  const done = (what) => { media.remove(); resolve(what); };
  media.onloadedmetadata = () => done('loaded ' + media.duration.toFixed(2));
  media.onerror = () => done('error');
  media.src = window.__KESTROVA_IPC__.convertFileSrc(path);
  document.body.append(media);
});
const out = {};
for (const [name, path] of Object.entries(paths)) out[name] = await play(path);
out.url = window.__KESTROVA_IPC__.convertFileSrc(paths.served);
return out;
""" % json.dumps(paths)
        # Each file ends in its metadata or an error, with no clock of the page's own: the media
        # stack's first start on a loaded machine can take longer than any fixed wait.
        app = self.start(script, then="close")
        out = app.result(timeout=150)
        self.assertEqual(out["served"], "loaded 0.50")
        self.assertEqual(out["url"], "http://asset.localhost/" + urllib.parse.quote(served, safe="!'()*-._~"))
        for name in ("beside", "linked", "climbing", "missing"):
            self.assertEqual(out[name], "error", name)
        self.assertEqual(app.wait_exit(), 0)


class FrontEnd(WindowCase):
    """The embedded bundle: it starts, its handshake is answered and its records reach the runtime log."""

    def runtime_log_records(self):
        logs = os.path.join(self.profile.local_data, "logs")
        records = []
        for name in sorted(os.listdir(logs)):
            if name.endswith(".jsonl"):
                with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as handle:
                    records += [json.loads(line) for line in handle if line.strip()]
        return records

    def assert_page_start_up_logged(self, records):
        page = {(r["event"], r["phase"], r.get("stage")) for r in records if r["source"] == "renderer"}
        for stage in ("runtime", "settings"):
            self.assertIn(("startup", "start", stage), page, records)
            self.assertIn(("startup", "success", stage), page, records)

    def test_bundle_starts_and_logs_its_start_up(self):
        script = """
const stage = () => document.querySelector('[data-testid="startup-stage"]');
for (let i = 0; i < 1500 && (!stage() || ['idle', 'loading'].includes(stage().dataset.state)); i++) await new Promise(r => setTimeout(r, 10));
const status = stage();
const scripts = Array.from(document.scripts, (s) => s.getAttribute('src'));
const ipc = window.__KESTROVA_IPC__;
return { status: status.dataset.state, scripts, bridge: Object.keys(ipc).sort(), frozen: Object.isFrozen(ipc) };
"""
        app = self.start(script, then="close")
        out = app.result()
        self.assertIn(out["status"], ("ready", "failed"))
        self.assertEqual(len(out["scripts"]), 1)
        self.assertRegex(out["scripts"][0], r"^/assets/index-[A-Z0-9]+\.js$")
        self.assertEqual(out["bridge"], ["channel", "convertFileSrc", "invoke"])
        self.assertTrue(out["frozen"])
        self.assertEqual(app.wait_exit(), 0)
        # The handshake and settings stages ran and were answered: their records came from the page.
        self.assert_page_start_up_logged(self.runtime_log_records())

    def test_runtime_log_holds_the_page_heartbeats(self):
        # Heartbeats are written only while detailed logging is on, which an open verbose log
        # window turns on by holding this lock; the writer then reports the heartbeat's lag
        # every 15 s.
        logs = os.path.join(self.profile.local_data, "logs")
        os.makedirs(logs, mode=0o700)
        lock = os.open(os.path.join(logs, ".verbose.lock"), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.lockf(lock, fcntl.LOCK_SH)
        self.start()

        # The page's records reach the log through their own queue, apart from its heartbeats:
        # wait for both, and for a beat that came on the page's timer, not only at its start,
        # since a loaded machine can start the page long after the writer's first report.
        def beat_after_start(records):
            page = [r["timestampMs"] for r in records if r["source"] == "renderer"]
            beats = [r["timestampMs"] - r["metrics"]["lagMs"] for r in records
                     if r["event"] == "heartbeat" and r["phase"] == "info"]
            return page and any(beat - min(page) >= 3000 for beat in beats)

        deadline = time.monotonic() + 120
        while True:
            records = self.runtime_log_records() if os.path.isdir(logs) else []
            if beat_after_start(records) or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assert_page_start_up_logged(records)
        self.assertTrue(beat_after_start(records), records)
        self.assertFalse([r for r in records if r["event"] == "heartbeat" and r["phase"] == "stalled"])

    def test_policy_header_carries_the_hashes_of_the_two_built_scripts(self):
        # An inline script breaks every policy in force; each violation names its whole policy,
        # so the page shows the header it was served with (the page's own meta policy has no hashes).
        script = """
const policies = [];
document.addEventListener('securitypolicyviolation', (e) => policies.push(e.originalPolicy));
const inline = document.createElement('script');
inline.textContent = 'window.__inlineRan = true';
document.head.append(inline);
for (let i = 0; i < 200 && policies.length < 2; i++) await new Promise(r => setTimeout(r, 10));
await new Promise(r => setTimeout(r, 200));
return { policies, page: document.querySelector('script[type=module]').getAttribute('src'), ran: window.__inlineRan === true };
"""
        app = self.start(script, then="close")
        out = app.result()
        self.assertEqual(app.wait_exit(), 0)
        self.assertFalse(out["ran"])
        assets = os.path.join(WEB_DIST, "assets")
        built = sorted(name for name in os.listdir(assets) if name.endswith(".js"))
        self.assertEqual(len(built), 2, built)
        self.assertEqual(out["page"], "/assets/" + next(name for name in built if name.startswith("index-")))
        self.assertTrue(any(name.startswith("receipt-crop-worker-") for name in built), built)
        hashes = []
        for name in built:
            with open(os.path.join(assets, name), "rb") as handle:
                digest = hashlib.sha256(handle.read()).digest()
            hashes.append("'sha256-%s'" % base64.b64encode(digest).decode())
        served = [policy for policy in out["policies"] if "'sha256-" in policy]
        self.assertEqual(len(served), 1, out["policies"])
        directives = {part.split()[0]: part.split()[1:] for part in served[0].split(";") if part.strip()}
        for digest in hashes:
            self.assertIn(digest, directives["script-src"], served[0])


class MockCamera(WindowCase):
    """A test build turns on WebKit's mock cameras: the page's camera request opens one at
    the receipt resolution and a frame of it encodes as a JPEG still."""

    def test_mock_camera_opens_at_full_resolution_and_a_still_encodes(self):
        script = """
const stream = await navigator.mediaDevices.getUserMedia({ audio: false,
  video: { width: { ideal: 2592 }, height: { ideal: 1944 }, frameRate: { ideal: 5 } } });
const video = document.createElement('video');
video.muted = true; video.playsInline = true; video.autoplay = true;
video.srcObject = stream;
document.body.append(video);
const played = await video.play().then(() => 'playing', (error) => String(error));
for (let i = 0; i < 500 && (video.readyState < 2 || video.videoWidth === 0); i++) await new Promise(r => setTimeout(r, 20));
const size = [video.videoWidth, video.videoHeight];
const canvas = document.createElement('canvas');
canvas.width = size[0]; canvas.height = size[1];
canvas.getContext('2d').drawImage(video, 0, 0);
const blob = await new Promise(r => canvas.toBlob(r, 'image/jpeg', 0.92));
const head = new Uint8Array(await blob.slice(0, 2).arrayBuffer());
const devices = (await navigator.mediaDevices.enumerateDevices()).filter(d => d.kind === 'videoinput').length;
stream.getTracks().forEach(t => t.stop());
return { size, bytes: blob.size, jpeg: head[0] === 0xff && head[1] === 0xd8,
         type: blob.type, devices, played };
"""
        app = self.start(script, then="close", extra_env={"KESTROVA_TEST_MOCK_CAMERA": "1"})
        out = app.result()
        self.assertEqual(out["size"], [2592, 1944], out)
        self.assertTrue(out["jpeg"])
        self.assertEqual(out["type"], "image/jpeg")
        self.assertGreater(out["bytes"], 1000)
        self.assertGreaterEqual(out["devices"], 1)
        self.assertEqual(out["played"], "playing")
        self.assertEqual(app.wait_exit(), 0)


# The page's start-up has ended: `status` is "ready" or "failed" (undefined when it never ended).
WAIT_FOR_STARTUP = WAIT_FOR_PAGE + """
const status = stage() === null ? undefined : stage().dataset.state;
const textOf = (selector) => { const e = document.querySelector(selector); return e === null ? null : e.textContent.trim(); };
const painted = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
"""


WINDOW_SIZE = (1440, 1120)


def screenshot(display, name):
    """The window's area of the test's X server (no window manager: it sits at the top left) as a
    PNG in the artifacts folder; returns its path."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["gst-launch-1.0", "-q", "ximagesrc", "display-name=" + display, "use-damage=false",
                    "show-pointer=false", "endx=%d" % (WINDOW_SIZE[0] - 1), "endy=%d" % (WINDOW_SIZE[1] - 1),
                    "num-buffers=1", "!", "videoconvert", "!", "pngenc", "!", "filesink", "location=" + path],
                   check=True, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    print("\nscreenshot: " + path, file=sys.stderr)
    return path


def png_size(path):
    with open(path, "rb") as handle:
        head = handle.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


RECEIPT_NUMBER = "AB-12345678"
INK = 0xff1e1e23


RECEIPT_TURN_DEGREES = 12


def paint_receipt_video(path, seconds=60, fps=15, width=1280, height=960):
    """A still VP8 WebM of a receipt: light paper on a dark table, dark rules and print, the invoice
    number large, the whole scene turned as a receipt slid under the camera lies. One frame is
    painted and repeated, which keeps the encoding short."""
    paper_w, paper_h = 560, 720
    paper_x, paper_y = (width - paper_w) // 2, 120
    rules = (112, 222, 560)

    def solid(colour, w, h):
        return ["videotestsrc", "num-buffers=1", "pattern=solid-color", "foreground-color=%d" % colour,
                "!", "video/x-raw,width=%d,height=%d,framerate=%d/1" % (w, h, fps)]

    def text(words, font, top, left=None):
        place = ["halignment=center"] if left is None else ["halignment=left", "xpad=%d" % left]
        return ["!", "textoverlay", "text=" + words, "font-desc=" + font, "valignment=top", "ypad=%d" % top,
                "color=%d" % INK, "draw-shadow=false", "draw-outline=false", "shaded-background=false"] + place

    # The scene is painted on a wider table, turned, and cut back to the frame: table everywhere.
    margin_x, margin_y = 260, 220
    paper_x, paper_y = paper_x + margin_x, paper_y + margin_y
    pads = ["sink_1::xpos=%d" % paper_x, "sink_1::ypos=%d" % paper_y]
    for index, top in enumerate(rules, start=2):
        pads += ["sink_%d::xpos=%d" % (index, paper_x + 40), "sink_%d::ypos=%d" % (index, paper_y + top)]
    command = ["gst-launch-1.0", "-q", "compositor", "name=scene"] + pads + [
        "!", "videoconvert", "!", "video/x-raw,format=RGBx",
        "!", "rotate", "angle=%f" % math.radians(RECEIPT_TURN_DEGREES),
        "!", "videocrop", "left=%d" % margin_x, "right=%d" % margin_x, "top=%d" % margin_y, "bottom=%d" % margin_y,
        "!", "videoconvert", "!", "video/x-raw,format=I420",
        "!", "imagefreeze", "num-buffers=%d" % (seconds * fps), "!", "video/x-raw,framerate=%d/1" % fps,
        "!", "vp8enc", "deadline=1", "cpu-used=16", "static-threshold=1000", "keyframe-max-dist=9999",
        "end-usage=cq", "cq-level=4", "target-bitrate=6000000",
        "!", "webmmux", "!", "filesink", "location=" + path]
    command += solid(0xff463c37, width + 2 * margin_x, height + 2 * margin_y) + ["!", "scene.sink_0"]
    command += solid(0xffeceae4, paper_w, paper_h)
    command += text("統一發票", "Noto Sans CJK TC Bold 44", 28)
    command += text(RECEIPT_NUMBER, "Noto Sans Mono Bold 48", 132)
    rows = ("2026-12-14 13:05", "品名　　　數量　金額", "咖啡　　　　1　　65", "麵包　　　　2　　80", "牛奶　　　　1　　45")
    for row, words in enumerate(rows):
        command += text(words, "Noto Sans CJK TC 26", 245 + row * 56, left=48)
    command += text("總計　　　　　　190", "Noto Sans CJK TC Bold 30", 590, left=48)
    command += ["!", "scene.sink_1"]
    for index, _ in enumerate(rules, start=2):
        command += solid(INK, paper_w - 80, 4) + ["!", "scene.sink_%d" % index]
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    subprocess.run(command, check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def seed_settings(profile, settings):
    """The settings file the application reads at start-up, written before it starts."""
    folder = os.path.join(profile.data, "com.tallmarsh.app")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "settings.json")
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w", encoding="utf-8") as out:
        json.dump(settings, out, ensure_ascii=False)


def receipt_files(folder):
    """Photos and their sidecars under a folder: {photo path: sidecar document or None}."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            if name.lower().endswith((".jpg", ".jpeg", ".png")):
                photo = os.path.join(parent, name)
                try:
                    with open(photo + ".json", encoding="utf-8") as handle:
                        found[photo] = json.load(handle)
                except (OSError, ValueError):
                    found[photo] = None
    return found


class AppReady(WindowCase):
    """The whole application starts in the real window and shows its Traditional Chinese interface."""

    def test_application_reaches_ready_with_its_interface(self):
        script = WAIT_FOR_STARTUP + """
await painted();
return { status, lang: document.documentElement.lang, title: document.title, heading: textOf('.app-title h1'),
         enableCamera: textOf('[data-testid="preview-enable-camera-button"]'),
         controlsLocked: document.querySelector('[data-testid="startup-controls"]').disabled,
         notice: textOf('[data-testid="notice-box"]') };
"""
        app = self.start(script)
        out = app.result()
        shot = screenshot(self.xvfb.display, "app-ready.png")
        self.assertEqual(out["status"], "ready", out)
        self.assertEqual(out["lang"], "zh-TW")
        self.assertEqual(out["title"], "檢單匣")
        self.assertEqual(out["heading"], "檢單匣")
        self.assertEqual(out["enableCamera"], "開啟攝影機")
        self.assertFalse(out["controlsLocked"])
        self.assertEqual(png_size(shot), WINDOW_SIZE)
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        records = runtime_log_records(self.profile)
        page = [r for r in records if r.get("source") == "renderer" and r.get("event") == "startup"]
        self.assertFalse([r for r in page if r.get("phase") in ("failure", "timeout")], page)
        started = {r.get("stage") for r in page if r.get("phase") == "start"}
        done = {r.get("stage") for r in page if r.get("phase") == "success"}
        self.assertIn("settings", done)
        self.assertEqual(started, done)


class FullFolder(WindowCase):
    """A save folder with more receipts than one scan lists: the start-up says so and offers another folder."""

    def test_folder_past_the_receipt_limit_offers_another_folder(self):
        folder = pictures_folder(self.profile)
        os.makedirs(folder, mode=0o700)
        for index in range(10_001):
            with open(os.path.join(folder, "%05d.jpg.json" % index), "w", encoding="utf-8") as out:
                out.write("{}")
        # a folder this large may take longer than the usual wait on a loaded machine
        script = WAIT_FOR_STARTUP.replace("i < 1500", "i < 12000") + """
return { status, notice: textOf('[data-testid="notice-box"] .notice-message'),
         actions: [...document.querySelectorAll('[data-testid="notice-box"] .notice-action')].map(b => b.textContent.trim()) };
"""
        app = self.start(script, then="close")
        out = app.result(timeout=120)
        self.assertEqual(out["status"], "failed", out)
        self.assertEqual(out["notice"], "此儲存資料夾已達 10,000 筆收據上限，原有照片與收據資料已保留。"
                                        "請重新選擇儲存資料夾，新收據將存入新的資料夾。")
        self.assertEqual(out["actions"], ["重新選擇資料夾", "重試復原"])
        self.assertEqual(app.wait_exit(), 0)


RECEIPT_VIDEO = "receipt.webm"

# Once started, the page opens the saved camera as a user does, with the preview's button; the
# result says when its first frame was shown (wall clock, milliseconds).
OPEN_SAVED_CAMERA = WAIT_FOR_STARTUP + """
if (status !== 'ready') return { status, notice: textOf('[data-testid="notice-box"]') };
const video = document.querySelector('[data-testid="preview-video"]');
document.querySelector('[data-testid="preview-enable-camera-button"]').click();
for (let i = 0; i < 3000 && (video.readyState < 2 || video.videoWidth === 0); i++) await new Promise(r => setTimeout(r, 5));
return { status, openedAt: Date.now(), size: [video.videoWidth, video.videoHeight],
         notice: textOf('[data-testid="notice-box"]') };
"""


def prepare_receipt_camera(profile, video=None):
    """The receipt video in the profile's test-video folder (painted, or copied from `video`) and
    settings that select it with automatic framing and capture."""
    target = os.path.join(profile.local_data, "test_video", RECEIPT_VIDEO)
    if video is None:
        paint_receipt_video(target)
    else:
        os.makedirs(os.path.dirname(target), mode=0o700, exist_ok=True)
        shutil.copyfile(video, target)
    seed_settings(profile, {"selectedCameraId": "test-video:" + RECEIPT_VIDEO, "receiptFramingMode": "auto",
                            "autoDetectEnabled": True, "receiptOcrEnabled": True})


def settled_sidecar(index, timestamp="2026-12-14T08:00:00.000Z"):
    """A sidecar's document as a previous run leaves a recognised receipt awaiting confirmation."""
    return {
        "timestamp": timestamp, "batchId": "BATCH_20261214", "batchName": "BATCH_20261214",
        "category": "valid", "invoiceNumber": "AB-%08d" % (10_000_000 + index),
        "work": {
            "schemaVersion": 2, "metadataVersion": 2, "receiptId": "r-%d" % index, "contentRevision": 1,
            "captureStatus": "ready", "snapshotPath": None,
            "ocr": {"status": "succeeded", "provider": "none", "attempts": 1, "lastErrorCode": None},
            "upload": {"status": "awaiting_confirmation", "attempts": 0, "nextAttemptAt": None, "operationId": None,
                       "uploadedAt": None, "lastErrorCode": None},
        },
    }


def pictures_folder(profile):
    return os.path.join(profile.home, "Pictures", "TallMarsh")


def wait_for_committed_receipt(profile, timeout=90):
    """Polls the photo folder until a sidecar's recognition has ended; returns the wall-clock time
    (milliseconds) at which a sidecar was first seen with captureStatus "ready", or None."""
    ready_at = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        sidecars = [s for s in receipt_files(pictures_folder(profile)).values() if s is not None]
        if ready_at is None and any(s.get("work", {}).get("captureStatus") == "ready" for s in sidecars):
            ready_at = time.time() * 1000
        if any(s.get("work", {}).get("ocr", {}).get("status") in ("succeeded", "failed") for s in sidecars):
            break
        time.sleep(0.01)
    return ready_at


class EndToEnd(WindowCase):
    """A test video of a still receipt as the saved camera, automatic framing and capture: the page
    opens the camera, takes one photo and commits it with its processing copy and recognition, then
    releases the copy once nothing needs it."""

    FURTHER_WAIT = 6

    def test_still_receipt_is_captured_once_recognised_and_committed(self):
        try:
            self._capture_recognise_and_release()
        except AssertionError:
            self._keep_evidence()
            raise

    def _keep_evidence(self):
        """A failed run leaves its photos, sidecars, processing copies and log beside the screenshots."""
        kept = os.path.join(ARTIFACTS, "end-to-end-failure")
        shutil.rmtree(kept, ignore_errors=True)
        for source, name in ((pictures_folder(self.profile), "pictures"),
                             (os.path.join(self.profile.data, "com.tallmarsh.app"), "app-data"),
                             (os.path.join(self.profile.local_data, "logs"), "logs")):
            if os.path.isdir(source):
                shutil.copytree(source, os.path.join(kept, name), ignore_dangling_symlinks=True)
        for app in self.apps:
            with open(os.path.join(kept, "stderr.txt"), "a", encoding="utf-8") as out:
                out.write("".join(app.err))
        print("\nevidence kept in %s" % kept, file=sys.stderr)

    def _capture_recognise_and_release(self):
        prepare_receipt_camera(self.profile)
        app = self.start(OPEN_SAVED_CAMERA)
        out = app.result(timeout=90)
        self.assertEqual(out["status"], "ready", out)
        self.assertEqual(out["size"], [1280, 960], out)

        ready_at = wait_for_committed_receipt(self.profile)
        pictures = pictures_folder(self.profile)
        self.assertIsNotNone(ready_at, (receipt_files(pictures), "".join(app.err)[-2000:]))
        print("\ncamera opened to ready sidecar: %.0f ms" % (ready_at - out["openedAt"]), file=sys.stderr)
        # The scene stays as it is: a second photo would need a change that never comes.
        time.sleep(self.FURTHER_WAIT)
        shot = screenshot(self.xvfb.display, "end-to-end.png")
        self.assertEqual(png_size(shot), WINDOW_SIZE)
        found = receipt_files(pictures)
        self.assertEqual(len(found), 1, found)
        photo, sidecar = next(iter(found.items()))
        self.assertIsNotNone(sidecar, photo)
        with open(photo, "rb") as handle:
            self.assertEqual(handle.read(2), b"\xff\xd8", photo)
        work = sidecar["work"]
        self.assertEqual(work["captureStatus"], "ready", sidecar)
        self.assertEqual(work["ocr"]["status"], "succeeded", sidecar)
        self.assertEqual(sidecar["invoiceNumber"], RECEIPT_NUMBER, sidecar)
        self.assertEqual(sidecar["category"], "valid", sidecar)

        # Recognition read the processing copy; recognised with uploads off, the receipt is settled and
        # nothing needs the copy any more: the sidecar stops naming it and the store is left empty.
        store = os.path.join(self.profile.data, "com.tallmarsh.app", "receipt-work")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and (work["snapshotPath"] is not None or os.listdir(store)):
            time.sleep(0.1)
            work = receipt_files(pictures)[photo]["work"]
        self.assertIsNone(work["snapshotPath"], work)
        self.assertEqual(os.listdir(store), [], store)

        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        records = runtime_log_records(self.profile)
        # One automatic capture from its trigger to the saved photo (its step records are detailed logging).
        # On a loaded machine the preview can fail to present a usable frame in time; such an attempt
        # ends as a frame-grab failure that saves nothing, and the next stable sample tries again.
        captures = [r for r in records if r.get("event") == "capture"]
        saved = [r.get("operationId") for r in captures if r["phase"] == "success"]
        self.assertEqual(len(saved), 1, captures)
        saving = [r for r in captures if r.get("operationId") == saved[0]]
        self.assertEqual([(r["phase"], r.get("stage"), r.get("trigger")) for r in saving],
                         [("start", "triggered", "automatic"), ("success", "saved", "automatic")], captures)
        missed = [r for r in captures if r["phase"] == "failure"]
        self.assertEqual({(r.get("stage"), r.get("errorCode")) for r in missed} - {("frame_grab", "CAMERA_CONSTRAINT_FAILED")},
                         set(), captures)
        if missed:
            print("frames not presented in time: %d attempt(s)" % len(missed), file=sys.stderr)
        self.assertFalse([r for r in records if r.get("event") == "test_video" and r.get("phase") == "failure"], records)
        self.assertTrue([r for r in records if r.get("event") == "ocr" and r.get("phase") == "success"], records)
        refused = [r for r in records if r.get("event") == "ipc" and r.get("phase") == "failure"
                   and r.get("stage") in ("create_photo_snapshot", "release_photo_snapshot")]
        self.assertEqual(refused, [], refused)


class EndToEndGingham(WindowCase):
    """A receipt slid onto a red gingham tablecloth and left there, as a test video: automatic
    framing finds the paper on the cloth's print, and the page takes exactly one photo of it."""

    FURTHER_WAIT = 6

    def test_receipt_laid_on_gingham_is_captured_once(self):
        painted = os.path.join(self.profile.home, "gingham.webm")
        receipt_videos.paint_moving_receipt_video(painted, "gingham")
        prepare_receipt_camera(self.profile, painted)
        app = self.start(OPEN_SAVED_CAMERA)
        out = app.result(timeout=90)
        self.assertEqual(out["status"], "ready", out)
        ready_at = wait_for_committed_receipt(self.profile)
        pictures = pictures_folder(self.profile)
        self.assertIsNotNone(ready_at, (receipt_files(pictures), "".join(app.err)[-2000:]))
        print("\ncamera opened to ready sidecar: %.0f ms" % (ready_at - out["openedAt"]), file=sys.stderr)
        time.sleep(self.FURTHER_WAIT)
        screenshot(self.xvfb.display, "end-to-end-gingham.png")
        found = receipt_files(pictures)
        self.assertEqual(len(found), 1, found)
        sidecar = next(iter(found.values()))
        self.assertIsNotNone(sidecar, found)
        self.assertEqual(sidecar["work"]["captureStatus"], "ready", sidecar)
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        captures = [r for r in runtime_log_records(self.profile) if r.get("event") == "capture"]
        saved = [r for r in captures if r["phase"] == "success"]
        self.assertEqual([(r.get("stage"), r.get("trigger")) for r in saved], [("saved", "automatic")], captures)


class Updates(WindowCase):
    """The page's update calls: check, download with its progress channel, install and restart."""

    def setUp(self):
        super().setUp()
        if UPDATE_SERVER is None:
            self.skipTest("no --update-server given")
        self.server = subprocess.Popen([UPDATE_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self._stop_server)
        self.update = json.loads(self.server.stdout.readline())
        self.target = os.path.join(self.profile.root, "installed", "kestrova")
        os.makedirs(os.path.dirname(self.target))
        with open(self.target, "w", encoding="utf-8") as out:
            out.write("#!/bin/sh\nexit 9\n")
        os.chmod(self.target, 0o755)

    def _stop_server(self):
        self.server.stdin.close()
        self.server.wait(timeout=10)
        self.server.stdout.close()

    def test_download_progress_reaches_the_page_channel_and_install_restarts(self):
        script = WAIT_FOR_PAGE + """
const ipc = window.__KESTROVA_IPC__;
const settle = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
const out = {};
const release = await ipc.invoke('plugin:updater|check', { timeout: 15000 });
out.version = release.version;
const events = [];
const onEvent = ipc.channel((message) => events.push(message));
out.reference = JSON.stringify({ onEvent });
const bytesRid = await ipc.invoke('plugin:updater|download', { onEvent, rid: release.rid, timeout: 1800000 });
out.bytesRid = typeof bytesRid;
out.events = events.slice();
out.notAChannel = await settle(ipc.invoke('plugin:updater|download', { onEvent: 'nope', rid: release.rid }));
out.unknown = await settle(ipc.invoke('plugin:resources|close', { rid: 999999 }));
// Messages reach a channel's callback in index order, once each, past a failing callback.
const seen = [];
const ordered = ipc.channel((message) => { seen.push(message); if (message === 'a') throw new Error('failing callback'); });
const send = (index, message) => document.dispatchEvent(new CustomEvent('kestrova-ipc-channel',
  { detail: JSON.stringify({ id: ordered.id, index, message }) }));
send(1, 'b'); send(0, 'a'); send(0, 'a'); send(3, 'd'); send(2, 'c');
out.ordered = seen;
// The install runs after the result is out; the application then exits and restarts.
setTimeout(() => ipc.invoke('plugin:updater|install',
  { updateRid: release.rid, bytesRid, restartAfterInstall: true }), 300);
return out;
"""
        env = {"KESTROVA_TEST_UPDATE_ENDPOINT": self.update["endpoint"],
               "KESTROVA_TEST_UPDATE_PUBKEY": self.update["pubkey"],
               "KESTROVA_TEST_UPDATE_CA": self.update["ca"],
               "KESTROVA_TEST_UPDATE_TARGET": self.target}
        app = self.start(script, extra_env=env)
        out = app.result()
        self.assertEqual(out["version"], "0.3.0")
        self.assertRegex(out["reference"], r'^\{"onEvent":"__CHANNEL__:[0-9]+"\}$')
        self.assertEqual(out["bytesRid"], "number")
        events = out["events"]
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": self.update["programSize"]}})
        self.assertEqual(events[-1], {"event": "Finished"})
        progress = events[1:-1]
        self.assertGreater(len(progress), 1)
        self.assertTrue(all(e["event"] == "Progress" for e in progress))
        self.assertEqual(sum(e["data"]["chunkLength"] for e in progress), self.update["programSize"])
        self.assertIn("expected a channel", out["notAChannel"]["error"])
        self.assertEqual(out["unknown"], {"error": {"code": "RESOURCE_NOT_FOUND", "message": "資源不存在或已關閉"}})
        self.assertEqual(out["ordered"], ["a", "b", "c", "d"])
        # The installed program replaces the application's process.
        app.wait_line("kestrova 0.3.0")
        self.assertEqual(app.wait_exit(), 0)


def main():
    global APP, UPDATE_SERVER, WEB_DIST, ARTIFACTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--update-server")
    parser.add_argument("--web-dist", help="the built front end the application embeds")
    parser.add_argument("--artifacts", help="where screenshots are kept")
    args, rest = parser.parse_known_args()
    APP = os.path.abspath(args.app)
    ARTIFACTS = os.path.abspath(args.artifacts or os.path.join(os.path.dirname(APP), "test-artifacts"))
    UPDATE_SERVER = os.path.abspath(args.update_server) if args.update_server else None
    WEB_DIST = os.path.abspath(args.web_dist) if args.web_dist else None
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
