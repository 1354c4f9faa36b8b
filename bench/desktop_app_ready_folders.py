#!/usr/bin/env python3
"""Start of the whole application to "ready" under Xvfb, over save folders of growing size.

Usage: desktop_app_ready_folders.py --app build/kestrova [--sizes 0,1000,3000,10000] [--runs 3]

The raw operation is the same start over an empty save folder, measured in the same run; each
size is reported as its median time to "ready", its ratio to the empty start, and the resident
memory of the web process at "ready" (its growth per receipt against the empty start). The
receipts are settled sidecars as a previous run leaves them (recognised, awaiting confirmation),
written beside their photos before the start. TMPDIR=/dev/shm keeps the writing of a large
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


def fill(profile, count):
    folder = window_test.pictures_folder(profile)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    now = int(time.time() * 1000)
    for index in range(count):
        photo = os.path.join(folder, "receipt_%05d.jpg" % index)
        with open(photo, "wb") as out:
            out.write(PHOTO)
        with open(photo + ".json", "w", encoding="utf-8") as out:
            out.write(sidecar(index, now - index * 60_000))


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


def one_start(display, count):
    profile = window_test.Profile()
    app = None
    try:
        fill(profile, count)
        app = window_test.RunningApp(profile, display, READY)
        status = app.result(timeout=600)
        took = time.monotonic() - app.started
        if status != "ready":
            raise RuntimeError("the start-up over %d receipts ended %r" % (count, status))
        return took, web_process_rss_kib(app.process.pid)
    finally:
        if app is not None:
            app.kill()
        profile.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--sizes", default="0,1000,3000,10000")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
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
                samples[size].append(one_start(xvfb.display, size))
                took, rss = samples[size][-1]
                print("sample: %d receipts, ready in %.0f ms, web process %s KiB" % (size, took * 1000, rss), flush=True)
    finally:
        xvfb.close()

    with open("/proc/loadavg") as handle:
        print("load average at the end: %s" % " ".join(handle.read().split()[:3]))
    print("runs per size: %d" % args.runs)
    empty = statistics.median(t for t, _ in samples[0])
    empty_rss = statistics.median(r for _, r in samples[0] if r is not None)
    for size in sizes:
        times = [t for t, _ in samples[size]]
        rss = statistics.median(r for _, r in samples[size] if r is not None)
        per = "" if size == 0 else ", %+.1f KiB per receipt" % ((rss - empty_rss) / size)
        print("%6d receipts: ready in median %.0f ms (min %.0f, max %.0f), ratio to the empty start %.2f; "
              "web process %.0f MiB%s" % (size, statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000,
                                          statistics.median(times) / empty, rss / 1024, per))


if __name__ == "__main__":
    main()
