#!/usr/bin/env python3
"""Where a start-up's recovery goes, by thread: one window start under `perf` scheduler tracing.

Usage: startup_thread_split.py --app build/kestrova [--count 10000] [--sidecars realistic]
       [--runs 1] [--keep <folder>] [--timeline]   (as root, or with perf_event_paranoid allowing -a)

The folder is written as `desktop_app_ready_folders.py` writes it. The whole system's context
switches are recorded (`perf record -a -e sched:sched_switch`, on the monotonic clock) from the
application's start to "ready"; the recovery stage's span is taken from the page's own "startup"
records (the back end stamps each record on the wall clock as it arrives, to the millisecond). For that span the
report gives each thread of the application and of its web process with its time on a CPU, and
the time when none of the threads on the page's round trip (the application's main thread, its
command threads and the web process's main thread) ran: each waiting on the other or on
WebKit's IPC. The recording itself costs a little on every switch, so the stage is longer than
without it; compare the shares, not the times, with untraced starts.
"""

import argparse
import collections
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import desktop_app_ready_folders as ready  # noqa: E402

window_test = ready.window_test

SWITCH = re.compile(r"^\s*\S.*?\s+(\d+)/(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+sched:sched_switch:\s+"
                    r"prev_comm=(.*?) prev_pid=(\d+) .*?==> next_comm=(.*?) next_pid=(\d+)")


def stage_spans(profile):
    """(start, end) in seconds of the wall clock for each start-up stage, from the run's logs."""
    spans = {}
    for record in ready.startup_successes(profile):
        if "timestamp" not in record:
            continue
        at = datetime.datetime.fromisoformat(record["timestamp"].replace("Z", "+00:00")).timestamp()
        # the end's stamp, and the page's own duration back from it
        spans[record["stage"]] = (at - record["durationMs"] / 1000.0, at)
    return spans


def descendants(root):
    """Process ids under `root`, with it."""
    children = collections.defaultdict(list)
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as handle:
                    children[int(handle.read().rsplit(")", 1)[1].split()[1])].append(int(name))
            except OSError:
                continue
    found, queue = [], [root]
    while queue:
        pid = queue.pop()
        found.append(pid)
        queue.extend(children.get(pid, []))
    return found


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as handle:
            return handle.read().strip()
    except OSError:
        return "?"


def on_cpu(script_lines, pids, begin, end):
    """Seconds on a CPU within [begin, end] per (pid, tid), thread names, and on-CPU intervals."""
    running = {}
    totals = collections.defaultdict(float)
    names = {}
    intervals = collections.defaultdict(list)
    for line in script_lines:
        found = SWITCH.match(line)
        if not found:
            continue
        pid, cpu, at = int(found.group(1)), int(found.group(3)), float(found.group(4))
        prev, following = int(found.group(6)), int(found.group(8))
        names[prev] = found.group(5)
        names.setdefault(following, found.group(7))
        since = running.get(cpu)
        if since is not None and since[0] == prev and pid in pids:
            a, b = max(since[1], begin), min(at, end)
            if a < b:
                totals[(pid, prev)] += b - a
                intervals[prev].append((a, b))
        running[cpu] = (following, at)
    return totals, names, intervals


def union_length(intervals):
    length, last = 0.0, None
    for a, b in sorted(intervals):
        if last is None or a > last:
            length += b - a
            last = b
        elif b > last:
            length += b - last
            last = b
    return length


def one_traced_start(display, count, write, keep):
    profile = window_test.Profile()
    app = None
    if keep:
        os.makedirs(keep, exist_ok=True)
    trace = os.path.join(keep or tempfile.mkdtemp(prefix="startup-split-"), "sched.data")
    recorder = None
    try:
        ready.fill(profile, count, write)
        recorder = subprocess.Popen(["perf", "record", "-q", "-a", "-k", "CLOCK_MONOTONIC", "-e", "sched:sched_switch",
                                     "-c", "1", "-o", trace], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(1.0)
        app = window_test.RunningApp(profile, display, ready.READY)
        status = app.result(timeout=600)
        if status != "ready":
            raise RuntimeError("the start-up over %d receipts ended %r" % (count, status))
        pids = {app.process.pid: "application"}
        for pid in descendants(app.process.pid):
            if process_name(pid).startswith("WebKitWebProces"):
                pids[pid] = "web process"
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=120)
        # perf takes no wall clock for a system-wide trace here: the stamps are moved onto it
        wall_minus_monotonic = time.time() - time.monotonic()
        spans = {stage: (a - wall_minus_monotonic, b - wall_minus_monotonic)
                 for stage, (a, b) in stage_spans(profile).items()}
        script = subprocess.run(["perf", "script", "-i", trace, "-F", "comm,pid,tid,cpu,time,event,trace"],
                                capture_output=True, text=True, errors="replace", check=True).stdout.splitlines()
        return spans, pids, script
    finally:
        if recorder is not None and recorder.poll() is None:
            recorder.send_signal(signal.SIGINT)
            recorder.wait(timeout=120)
        if app is not None:
            app.kill()
        profile.close()
        if not keep:
            shutil.rmtree(os.path.dirname(trace), ignore_errors=True)


def timeline(begin, end, totals, names, intervals, step=0.25, threads=6):
    """Milliseconds on a CPU of the busiest threads in each `step` of the stage."""
    top = [tid for (_, tid), _ in sorted(totals.items(), key=lambda item: -item[1])[:threads]]
    print("  ms on a CPU per %.0f ms: " % (step * 1000) + " ".join("%9s" % ("%s/%d" % (names.get(t, "?")[:4], t % 1000)) for t in top))
    at = begin
    while at < end:
        cells = []
        for tid in top:
            busy = sum(max(0.0, min(b, at + step) - max(a, at)) for a, b in intervals[tid])
            cells.append("%9.0f" % (busy * 1000))
        print("  %+7.2f s %s" % (at - begin, " ".join(cells)))
        at += step


def report(spans, pids, script, show_timeline=False):
    if "recovery" not in spans:
        print("no recovery record in the logs")
        return
    begin, end = spans["recovery"]
    wall = end - begin
    totals, names, intervals = on_cpu(script, set(pids), begin, end)
    print("recovery %.2f s, %.3f to %.3f on the monotonic clock (stages: %s)" % (wall, begin, end, ", ".join(
        "%s %.0f ms" % (stage, 1000 * (b - a)) for stage, (a, b) in sorted(spans.items(), key=lambda s: s[1][0]))))
    rest = collections.defaultdict(float)
    for (pid, tid), seconds in sorted(totals.items(), key=lambda item: -item[1]):
        if seconds < 0.05:
            rest[pids[pid]] += seconds
            continue
        main = " (main thread)" if pid == tid else ""
        print("  %-12s %-18s %6d%s: %.3f s on a CPU, %.0f %% of the stage"
              % (pids[pid], names.get(tid, "?"), tid, main, seconds, 100 * seconds / wall))
    for role, seconds in sorted(rest.items()):
        print("  %-12s the other threads together: %.3f s" % (role, seconds))
    # The round trip's threads: both main threads and the application's command threads
    # (the threads named after the application, which run its commands).
    app_pid = next(pid for pid, role in pids.items() if role == "application")
    web_pids = [pid for pid, role in pids.items() if role == "web process"]
    web_main = max(web_pids, key=lambda pid: totals.get((pid, pid), 0.0)) if web_pids else None
    chain = [tid for (pid, tid) in totals if (pid == app_pid and names.get(tid, "").startswith("kestrova"))
             or tid == web_main]
    busy = union_length([span for tid in chain for span in intervals[tid]])
    print("  none of the round trip's threads on a CPU (application main and command threads, web "
          "process main): %.2f s, %.0f %% of the stage" % (wall - busy, 100 * (wall - busy) / wall))
    if show_timeline:
        timeline(begin, end, totals, names, intervals)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--count", type=int, default=10_000)
    parser.add_argument("--sidecars", default="realistic", choices=["small", "realistic"])
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--keep", help="a folder to keep the trace in")
    parser.add_argument("--timeline", action="store_true", help="the busiest threads' time in each quarter second")
    args = parser.parse_args()
    window_test.APP = os.path.abspath(args.app)
    write = ready.realistic_sidecar if args.sidecars == "realistic" else ready.sidecar
    xvfb = window_test.Xvfb()
    try:
        for _ in range(args.runs):
            with open("/proc/loadavg") as handle:
                print("load average: %s" % " ".join(handle.read().split()[:3]), flush=True)
            report(*one_traced_start(xvfb.display, args.count, write, args.keep), show_timeline=args.timeline)
    finally:
        xvfb.close()


if __name__ == "__main__":
    main()
