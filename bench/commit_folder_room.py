# New-sidecar commits through the headless host: an empty folder against one already holding
# 9,000 sidecars, which the commit lists to refuse a 10,001st (medians of 60, two runs).
# Usage: python3 bench/commit_folder_room.py build/kestrova-ipc-shell
import json, os, shutil, subprocess, sys, tempfile, time, statistics
shell = sys.argv[1]
work = {"work":{"schemaVersion":2,"metadataVersion":1,"receiptId":"r","contentRevision":1,"captureStatus":"incomplete","snapshotPath":None,"ocr":{"status":"pending","provider":"none","attempts":0,"lastErrorCode":None},"upload":{"status":"pending","attempts":0,"nextAttemptAt":None,"operationId":None,"uploadedAt":None,"lastErrorCode":None}}}
def run(prefill):
    prof = tempfile.mkdtemp()
    env = {"PATH":"/usr/bin:/bin","HOME":prof,"XDG_DATA_HOME":prof+"/data","XDG_STATE_HOME":prof+"/state","XDG_RUNTIME_DIR":prof+"/run"}
    p = subprocess.Popen([shell], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    n = [0]
    def call(cmd, args):
        n[0]+=1; p.stdin.write(json.dumps({"id":n[0],"cmd":cmd,"args":args})+"\n"); p.stdin.flush()
        return json.loads(p.stdout.readline())
    folder = call("get_default_picture_directory", {})["ok"]
    for i in range(prefill):
        with open(f"{folder}/old_{i}.jpg.json","w") as f: f.write("{}")
    times=[]
    for i in range(60):
        t=time.perf_counter(); a=call("commit_receipt_metadata", {"path":f"{folder}/new_{i}.jpg.json","json":json.dumps(work)}); times.append(time.perf_counter()-t)
        assert a.get("ok",{}).get("status")=="committed", a
    p.stdin.close(); p.wait()
    shutil.rmtree(prof, ignore_errors=True)
    return statistics.median(times)*1000
for r in range(2):
    e=run(0); f=run(9000)
    print(f"median commit: empty {e:.2f} ms, 9,000 sidecars {f:.2f} ms, ratio {f/e:.2f}")
