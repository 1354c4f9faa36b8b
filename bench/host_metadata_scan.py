#!/usr/bin/env python3
"""The paged scan of a large folder through the headless host: the begin and every page.

Usage: host_metadata_scan.py --shell build/kestrova-ipc-shell[,other/kestrova-ipc-shell]
       [--count 10000] [--sidecars realistic|small] [--runs 2]

Each run calls `begin_receipt_metadata_scan` and then `read_receipt_metadata_page` until the last
page, over the same folder (the sidecars of desktop_app_ready_folders.py), and prints the host's
own CPU time (user and system, from /proc) for the begin and for all pages, beside the wall time
and the bytes the pages carried. Several hosts given with commas alternate run by run, so both
sides of a comparison share the load. TMPDIR=/dev/shm keeps the writing of the folder short.
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import desktop_app_ready_folders as folders  # noqa: E402
import window_test  # noqa: E402


def host_cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_scan(shell, env):
    host = subprocess.Popen([shell], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    calls = [0]

    def call(command, args):
        calls[0] += 1
        host.stdin.write((json.dumps({"id": calls[0], "cmd": command, "args": args}) + "\n").encode())
        host.stdin.flush()
        return host.stdout.readline()

    try:
        folder = json.loads(call("get_default_picture_directory", {"operationId": "op-1"}))["ok"]
        cpu_start, wall_start = host_cpu_seconds(host.pid), time.monotonic()
        begun = json.loads(call("begin_receipt_metadata_scan", {"directory": folder}))["ok"]
        cpu_begun, wall_begun = host_cpu_seconds(host.pid), time.monotonic()
        cursor, entries, pages, carried = begun["cursor"], 0, 0, 0
        while cursor:
            line = call("read_receipt_metadata_page", {"scanId": begun["scanId"], "cursor": cursor})
            page = json.loads(line)["ok"]
            pages, carried, entries, cursor = pages + 1, carried + len(line), entries + len(page["entries"]), page["nextCursor"]
        cpu_end, wall_end = host_cpu_seconds(host.pid), time.monotonic()
        call("close_receipt_metadata_scan", {"scanId": begun["scanId"]})
    finally:
        host.stdin.close()
        host.wait()
    return {"begin_cpu": cpu_begun - cpu_start, "begin_wall": wall_begun - wall_start, "pages_cpu": cpu_end - cpu_begun,
            "pages_wall": wall_end - wall_begun, "pages": pages, "entries": entries, "megabytes": carried / 1e6}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--count", type=int, default=10_000)
    parser.add_argument("--sidecars", default="realistic", choices=["realistic", "small"])
    parser.add_argument("--runs", type=int, default=2)
    args = parser.parse_args()
    profile = window_test.Profile()
    try:
        folders.fill(profile, args.count, folders.realistic_sidecar if args.sidecars == "realistic" else folders.sidecar)
        env = dict(os.environ, HOME=profile.home, XDG_DATA_HOME=profile.data, XDG_STATE_HOME=profile.state,
                   XDG_RUNTIME_DIR=profile.runtime, XDG_CONFIG_HOME=os.path.join(profile.root, "config"))
        for _ in range(args.runs):
            for shell in args.shell.split(","):
                load = open("/proc/loadavg").read().split()[0]
                r = one_scan(shell, env)
                print("%s: begin %.2f s CPU (%.2f s wall); %d pages %.2f s CPU (%.2f s wall, with this script's "
                      "reading); %d entries, %.1f MB; load %s" % (shell, r["begin_cpu"], r["begin_wall"], r["pages"],
                      r["pages_cpu"], r["pages_wall"], r["entries"], r["megabytes"], load), flush=True)
    finally:
        profile.close()


if __name__ == "__main__":
    main()
