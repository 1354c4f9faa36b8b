#!/usr/bin/env python3
"""Start of the whole application to "ready" under Xvfb, over save folders of growing size.

Usage: desktop_app_ready_folders.py --app build/kestrova [--sizes 0,10000] [--runs 3]
       [--sidecars small,realistic] [--realistic] [--settle 10]

The raw operation is the same start over an empty save folder, measured in the same run; each
size is reported as its median time to "ready", its ratio to the empty start, the start-up's own
stage times (its "startup" log records), and the memory of the web process (resident,
proportional and anonymous) at "ready", after a settling wait, and once the page's churn brought
full collections and the page was quiet again. The receipts are settled
sidecars as a previous run leaves them (recognised, awaiting confirmation), written beside their
photos before the start: small ones (574 bytes), and realistic ones, the sidecar of a long receipt
whose OCR text (about 1,100 Chinese characters with its amounts) is stored twice (10.7 KB). By
default both kinds run, each against its own empty start. TMPDIR=/dev/shm keeps the writing of a
large folder short on a busy disk.

WebKitGTK offers neither the page nor the application a call that forces a collection of the
page's heap. The engine's own collector runs a full collection once the page goes quiet after
"ready"; the application runs with JSC_logGC=1, and the size of the page's heap after the last
full collection that followed "ready" (the engine's "=> N kb") is reported as the heap after a
collection. The process's resident and proportional memory also count what the allocator keeps
of the start-up's peak, and the libraries and caches every start pays alike.
"""

import argparse
import json
import os
import re
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import window_test  # noqa: E402

# The page's own wait allows 15 s; a large folder on a loaded machine may need longer.
WAIT_READY = window_test.WAIT_FOR_STARTUP.replace("i < 1500", "i < 60000")
READY = WAIT_READY + "return status;"

# Once the memory was read after the settling wait, the page drops short-lived garbage for a
# while, so that the engine's own timer runs a full collection when the page is quiet again.
CHURN_ROUNDS = 20
CHURN_QUIET = 10.0
READY_THEN_CHURN = WAIT_READY + """
setTimeout(async () => {
  for (let round = 0; round < %d; round++) {
    let junk = [];
    for (let i = 0; i < 50000; i++) junk.push({ index: i, text: 'churn-' + i });
    junk = null;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}, SETTLE_MS);
return status;
""" % CHURN_ROUNDS



def heap_after_full_collections(lines):
    """The page heap's size (KiB) after each full collection in JSC_logGC lines."""
    sizes, kind = [], None
    for line in lines:
        if "START" in line:
            kind = "full" if "FullCollection" in line else "eden"
        found = re.search(r"=> (\d+)kb", line)
        if found and kind is not None:
            if kind == "full":
                sizes.append(int(found.group(1)))
            kind = None
    return sizes

PHOTO = b"\xff\xd8\xff\xd9"


ITEMS = ["鮮奶茶大杯少冰", "御飯糰鮪魚口味", "茶葉蛋兩顆入組", "經典原味洋芋片", "無糖綠茶寶特瓶", "冷凍水餃高麗菜",
         "衛生紙抽取式包", "有機蔬菜綜合盒", "香蕉一串約六根", "全麥吐司切片裝", "低脂鮮乳瓶裝", "蘋果汁紙盒裝"]


def long_receipt_text(index):
    """What a recognition gives for a long receipt (the same text as web/test/support/receipt_folders.ts)."""
    lines = ["統一發票 電子發票證明聯", "一一三年一月至二月", "AB-%d" % (10_000_000 + index), "隨機碼 1234 總計 2,345",
             "賣方統一編號 12345678 買方統一編號 87654321", "門市名稱 台北市中正區重慶南路一段一二三號便利商店"]
    for line in range(80):
        item = ITEMS[(index + line) % len(ITEMS)]
        lines.append("%s 數量 %d 單價 %d 小計 %d TX" % (item, 1 + line % 3, 35 + line, (35 + line) * (1 + line % 3)))
    lines += ["合計 2,345 元 現金 2,400 元 找零 55 元", "謝謝光臨 歡迎再度蒞臨本店 發票中獎號碼請至財政部網站查詢"]
    return "\n".join(lines)


def realistic_sidecar(index, at_ms):
    text = long_receipt_text(index)
    document = json.loads(sidecar(index, at_ms))
    document.update({
        "ocrText": text, "invoicePeriod": "11301", "invoiceDate": "2024-01-15", "characterCount": len(text),
        "ocrMinVisibleCharsThreshold": 8,
        "geometry": {"bounds": {"x": 0.1, "y": 0.05, "width": 0.8, "height": 0.9}, "confidence": 0.93,
                     "corners": [{"x": 0.1, "y": 0.05}, {"x": 0.9, "y": 0.05}, {"x": 0.9, "y": 0.95}, {"x": 0.1, "y": 0.95}]},
        "detectorConfidence": 0.93, "sourceDimensions": {"width": 2592, "height": 1944},
        "ocr": {"text": text, "confidence": 0.87, "provider": "windows-media-ocr", "elapsedMs": 2310, "errorCode": None},
        "ocrConfidence": 0.87, "ocrProvider": "windows-media-ocr", "retiredSnapshots": [],
    })
    return json.dumps(document, ensure_ascii=False)


def sidecar(index, at_ms):
    document = window_test.settled_sidecar(index, time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(at_ms / 1000)))
    document["ocrText"] = "統一發票 AB-%08d" % (10_000_000 + index)
    return json.dumps(document, ensure_ascii=False)


def fill(profile, count, write=None):
    write = write or sidecar
    folder = window_test.pictures_folder(profile)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    now = int(time.time() * 1000)
    for index in range(count):
        photo = os.path.join(folder, "receipt_%05d.jpg" % index)
        with open(photo, "wb") as out:
            out.write(PHOTO)
        with open(photo + ".json", "w", encoding="utf-8") as out:
            out.write(write(index, now - index * 60_000))


def web_process_memory_kib(root_pid):
    """The resident, proportional and anonymous memory of the web process under the application (KiB), or None.

    The proportional figure shares the libraries' pages with every other process that maps them (other
    windows on the machine move it); the anonymous memory is the process's own."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(name))
        except OSError:
            continue
    queue, found = [root_pid], None
    while queue:
        pid = queue.pop()
        queue.extend(children.get(pid, []))
        try:
            with open("/proc/%d/comm" % pid) as handle:
                comm = handle.read().strip()
            if comm.startswith("WebKitWebProces"):
                fields = {}
                with open("/proc/%d/smaps_rollup" % pid) as handle:
                    for line in handle:
                        name, _, rest = line.partition(":")
                        if name in ("Rss", "Pss", "Anonymous"):
                            fields[name] = int(rest.split()[0])
                # a spare web process may stand beside the page's: the page's is the largest
                if found is None or (fields.get("Rss") or 0) > (found[0] or 0):
                    found = (fields.get("Rss"), fields.get("Pss"), fields.get("Anonymous"))
        except OSError:
            continue
    return found


def startup_successes(profile):
    """Each start-up stage's success record the page logged (with its duration), from the run's log files."""
    logs = os.path.join(profile.local_data, "logs")
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        if not name.endswith(".jsonl"):
            continue
        with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as handle:
            for line in handle:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if record.get("event") == "startup" and record.get("phase") == "success" and "durationMs" in record:
                    yield record


def stage_times(profile):
    """Milliseconds of each start-up stage the page logged."""
    return {record.get("stage"): record["durationMs"] for record in startup_successes(profile)}


class Sample:
    def __init__(self, took, memory, stages):
        self.took = took
        self.memory = memory  # reading -> (rss, pss) KiB
        self.stages = stages


# "collected": once the churn's full collections ran and the page was quiet again.
READINGS = ("ready", "settled", "collected")


def one_start(display, count, write, settle):
    profile = window_test.Profile()
    app = None
    try:
        fill(profile, count, write)
        script = READY_THEN_CHURN.replace("SETTLE_MS", str(int(settle * 1000) + 500))
        app = window_test.RunningApp(profile, display, script, extra_env={"JSC_logGC": "1"})
        status = app.result(timeout=600)
        took = time.monotonic() - app.started
        if status != "ready":
            raise RuntimeError("the start-up over %d receipts ended %r" % (count, status))
        logged_at_ready = len(app.err)
        memory = {"ready": web_process_memory_kib(app.process.pid)}
        time.sleep(settle)
        memory["settled"] = web_process_memory_kib(app.process.pid)
        time.sleep(0.5 + CHURN_ROUNDS * 0.15 + CHURN_QUIET)
        memory["collected"] = web_process_memory_kib(app.process.pid)
        full = heap_after_full_collections("".join(app.err[logged_at_ready:]).splitlines())
        memory["heap"] = full[-1] if full else None
        return Sample(took, memory, stage_times(profile))
    finally:
        if app is not None:
            app.kill()
        profile.close()


def median_memory(samples, reading, index):
    values = [s.memory[reading][index] for s in samples if s.memory.get(reading) and s.memory[reading][index] is not None]
    return statistics.median(values) if values else None


def report(kind, write, sizes, samples):
    print("sidecars %s, %d bytes each" % (kind, len(write(0, 0).encode("utf-8"))))
    empty = statistics.median(s.took for s in samples[0])
    for size in sizes:
        times = [s.took for s in samples[size]]
        print("%6d receipts: ready in median %.0f ms (min %.0f, max %.0f), ratio to the empty start %.2f"
              % (size, statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000,
                 statistics.median(times) / empty))
        stages = {}
        for sample in samples[size]:
            for stage, ms in sample.stages.items():
                stages.setdefault(stage, []).append(ms)
        print("        stages (median ms): " + ", ".join("%s %.0f" % (stage, statistics.median(ms))
                                                     for stage, ms in stages.items()))
        for reading in READINGS:
            parts = []
            for index, name in ((0, "RSS"), (1, "PSS"), (2, "anonymous")):
                value = median_memory(samples[size], reading, index)
                base = median_memory(samples[0], reading, index)
                if value is None:
                    continue
                per = "" if size == 0 or base is None else " (%+.1f KiB a receipt)" % ((value - base) / size)
                parts.append("%s %.0f MiB%s" % (name, value / 1024, per))
            print("        web process %s: %s" % (reading, ", ".join(parts)))
        heaps = [s.memory["heap"] for s in samples[size] if s.memory.get("heap") is not None]
        empty_heaps = [s.memory["heap"] for s in samples[0] if s.memory.get("heap") is not None]
        if heaps:
            heap = statistics.median(heaps)
            per = "" if size == 0 or not empty_heaps else " (%+.2f KiB a receipt)" % (
                (heap - statistics.median(empty_heaps)) / size)
            print("        page heap after its last full collection: %.1f MiB%s, %d of %d starts"
                  % (heap / 1024, per, len(heaps), len(samples[size])))
        else:
            print("        page heap: no full collection after \"ready\" within the settling wait")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--sizes", default="0,10000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sidecars", default="small,realistic", help="the kinds of sidecar, each run on its own")
    parser.add_argument("--realistic", action="store_true", help="only the realistic sidecars (--sidecars realistic)")
    parser.add_argument("--settle", type=float, default=15.0,
                        help="seconds after \"ready\" before the second reading and the heap's size")
    args = parser.parse_args()
    writers = {"small": sidecar, "realistic": realistic_sidecar}
    kinds = ["realistic"] if args.realistic else args.sidecars.split(",")
    if any(kind not in writers for kind in kinds):
        parser.error("--sidecars takes small and realistic")
    window_test.APP = os.path.abspath(args.app)
    sizes = [int(size) for size in args.sizes.split(",")]
    if 0 not in sizes:
        sizes.insert(0, 0)

    with open("/proc/loadavg") as handle:
        print("load average at the start: %s" % " ".join(handle.read().split()[:3]), flush=True)
    xvfb = window_test.Xvfb()
    samples = {kind: {size: [] for size in sizes} for kind in kinds}
    try:
        for _ in range(args.runs):
            # Rounds over every kind and size, so that drift of the machine touches them alike.
            for kind in kinds:
                for size in sizes:
                    sample = one_start(xvfb.display, size, writers[kind], args.settle)
                    samples[kind][size].append(sample)
                    print("sample: %s, %d receipts, ready in %.0f ms, web process (RSS, PSS, anonymous KiB) %s, heap %s KiB"
                          % (kind, size, sample.took * 1000,
                             ", ".join("%s %s" % (r, sample.memory.get(r)) for r in READINGS),
                             sample.memory.get("heap")), flush=True)
    finally:
        xvfb.close()

    with open("/proc/loadavg") as handle:
        print("load average at the end: %s" % " ".join(handle.read().split()[:3]))
    print("runs per size: %d" % args.runs)
    for kind in kinds:
        report(kind, writers[kind], sizes, samples[kind])


if __name__ == "__main__":
    main()
