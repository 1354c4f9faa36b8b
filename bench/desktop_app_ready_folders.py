#!/usr/bin/env python3
"""Start of the whole application to "ready" under Xvfb, over save folders of growing size.

Usage: desktop_app_ready_folders.py --app build/kestrova [--sizes 0,1000,3000,10000] [--runs 3] [--realistic]
       [--settle 10]

The raw operation is the same start over an empty save folder, measured in the same run; each
size is reported as its median time to "ready", its ratio to the empty start, and the resident
memory of the web process at "ready" and again after a settling wait in which the page's
collector has run (its growth per receipt against the empty start). The receipts are settled
sidecars as a previous run leaves them (recognised, awaiting confirmation), written beside their
photos before the start: small ones (1.3 KB), or with --realistic the sidecar of a long receipt
whose OCR text (about 1,100 Chinese characters with its amounts) is stored twice (10.7 KB). TMPDIR=/dev/shm keeps the writing of a large
folder short on a busy disk.
"""

import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import window_test  # noqa: E402

# The page's own wait allows 15 s; a large folder on a loaded machine may need longer.
READY = window_test.WAIT_FOR_STARTUP.replace("i < 1500", "i < 60000") + "return status;"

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
    return json.dumps({
        "timestamp": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(at_ms / 1000)),
        "batchId": "BATCH_20261214", "batchName": "BATCH_20261214", "category": "valid",
        "invoiceNumber": "AB-%08d" % (10_000_000 + index), "ocrText": "統一發票 AB-%08d" % (10_000_000 + index),
        "work": {
            "schemaVersion": 2, "metadataVersion": 2, "receiptId": "r-%d" % index, "contentRevision": 1,
            "captureStatus": "ready", "snapshotPath": None,
            "ocr": {"status": "succeeded", "provider": "none", "attempts": 1, "lastErrorCode": None},
            "upload": {"status": "awaiting_confirmation", "attempts": 0, "nextAttemptAt": None, "operationId": None,
                       "uploadedAt": None, "lastErrorCode": None},
        },
    }, ensure_ascii=False)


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


def web_process_rss_kib(root_pid):
    """The resident memory of the web process under the application (KiB), or None."""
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
                with open("/proc/%d/status" % pid) as handle:
                    for line in handle:
                        if line.startswith("VmRSS:"):
                            found = int(line.split()[1])
        except OSError:
            continue
    return found


def one_start(display, count, write, settle):
    profile = window_test.Profile()
    app = None
    try:
        fill(profile, count, write)
        app = window_test.RunningApp(profile, display, READY)
        status = app.result(timeout=600)
        took = time.monotonic() - app.started
        if status != "ready":
            raise RuntimeError("the start-up over %d receipts ended %r" % (count, status))
        at_ready = web_process_rss_kib(app.process.pid)
        time.sleep(settle)
        return took, at_ready, web_process_rss_kib(app.process.pid)
    finally:
        if app is not None:
            app.kill()
        profile.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--sizes", default="0,1000,3000,10000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--realistic", action="store_true", help="10.7 KB sidecars with the OCR text stored twice")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds after \"ready\" before the second reading")
    args = parser.parse_args()
    write = realistic_sidecar if args.realistic else sidecar
    window_test.APP = os.path.abspath(args.app)
    sizes = [int(size) for size in args.sizes.split(",")]
    if 0 not in sizes:
        sizes.insert(0, 0)

    xvfb = window_test.Xvfb()
    samples = {size: [] for size in sizes}
    try:
        for _ in range(args.runs):
            # Rounds over every size, so that drift of the machine touches them alike.
            for size in sizes:
                samples[size].append(one_start(xvfb.display, size, write, args.settle))
                took, rss, settled = samples[size][-1]
                print("sample: %d receipts, ready in %.0f ms, web process %s KiB, %s KiB %.0f s later"
                      % (size, took * 1000, rss, settled, args.settle), flush=True)
    finally:
        xvfb.close()

    with open("/proc/loadavg") as handle:
        print("load average at the end: %s" % " ".join(handle.read().split()[:3]))
    print("runs per size: %d, sidecars %s, %d bytes each" % (args.runs, "realistic" if args.realistic else "small",
                                                          len(write(0, 0).encode("utf-8"))))
    empty = statistics.median(t for t, _, _ in samples[0])
    empty_rss = [statistics.median(s[k] for s in samples[0] if s[k] is not None) for k in (1, 2)]
    for size in sizes:
        times = [t for t, _, _ in samples[size]]
        rss = [statistics.median(s[k] for s in samples[size] if s[k] is not None) for k in (1, 2)]
        per = ["" if size == 0 else ", %+.1f KiB per receipt" % ((rss[k] - empty_rss[k]) / size) for k in (0, 1)]
        print("%6d receipts: ready in median %.0f ms (min %.0f, max %.0f), ratio to the empty start %.2f; "
              "web process %.0f MiB at ready%s, %.0f MiB %.0f s later%s"
              % (size, statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000,
                 statistics.median(times) / empty, rss[0] / 1024, per[0], rss[1] / 1024, args.settle, per[1]))


if __name__ == "__main__":
    main()
