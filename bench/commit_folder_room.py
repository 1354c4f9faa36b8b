# New-sidecar commits through the headless host: a folder holding 500 receipts against one
# holding 9,940, whose 60 commits bring it to the 10,000 a folder may hold (medians of 60,
# two runs). The laid-down sidecars are realistic recognised receipts of about 10.7 KB. The
# first commit in a folder counts it once (a listing that reads every sidecar); the ones after
# it use what was kept, so the median is the steady cost and the first is shown apart.
# Usage: python3 bench/commit_folder_room.py build/kestrova-ipc-shell
import json, shutil, statistics, subprocess, sys, tempfile, time

shell = sys.argv[1]
work = {"work": {"schemaVersion": 2, "metadataVersion": 1, "receiptId": "r", "contentRevision": 1,
                 "captureStatus": "incomplete", "snapshotPath": None,
                 "ocr": {"status": "pending", "provider": "none", "attempts": 0, "lastErrorCode": None},
                 "upload": {"status": "pending", "attempts": 0, "nextAttemptAt": None, "operationId": None,
                            "uploadedAt": None, "lastErrorCode": None}}}
line = "電子發票證明聯 全家便利商店股份有限公司 統一編號 23060248 品名 數量 單價 金額 合計 NT$ 1,234\n"
text = (line * 40)[:3400]
recognised = dict(work)
recognised["ocr"] = {"text": text, "confidence": 0.91, "provider": "windows-media-ocr"}
recognised["ocrText"] = text
realistic = json.dumps(recognised, ensure_ascii=False)


def run(prefill):
    prof = tempfile.mkdtemp()
    env = {"PATH": "/usr/bin:/bin", "HOME": prof, "XDG_DATA_HOME": prof + "/data", "XDG_STATE_HOME": prof + "/state",
           "XDG_RUNTIME_DIR": prof + "/run"}
    p = subprocess.Popen([shell], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    n = [0]

    def call(cmd, args):
        n[0] += 1
        p.stdin.write(json.dumps({"id": n[0], "cmd": cmd, "args": args}) + "\n")
        p.stdin.flush()
        return json.loads(p.stdout.readline())

    folder = call("get_default_picture_directory", {})["ok"]
    for i in range(prefill):
        with open(f"{folder}/old_{i}.jpg.json", "w") as f:
            f.write(realistic)
    times = []
    for i in range(60):
        t = time.perf_counter()
        a = call("commit_receipt_metadata", {"path": f"{folder}/new_{i}.jpg.json", "json": json.dumps(work)})
        times.append(time.perf_counter() - t)
        assert a.get("ok", {}).get("status") == "committed", a
    p.stdin.close()
    p.wait()
    shutil.rmtree(prof, ignore_errors=True)
    return statistics.median(times) * 1000, times[0] * 1000


print(f"laid-down sidecar: {len(realistic.encode())} bytes")
for r in range(2):
    small, small_first = run(500)
    full, full_first = run(9940)
    print(f"median commit: 500 receipts {small:.2f} ms, 9,940-10,000 receipts {full:.2f} ms, ratio {full / small:.2f}"
          f" (first commit: {small_first:.1f} ms, {full_first:.1f} ms)")
