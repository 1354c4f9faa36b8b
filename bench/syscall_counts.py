#!/usr/bin/env python3
"""System calls per operation: runs build/bench_syscall_counts under strace (every thread)
and counts the calls between its BEGIN and END markers. Needs strace.

usage: python3 bench/syscall_counts.py [build/bench_syscall_counts]
"""

import collections
import os
import re
import subprocess
import sys
import tempfile

MARK = re.compile(r'write\(-1, "(BEGIN|END) ([a-z_]+) ?(\d*)"')
CALL = re.compile(r"^\d+\s+(?:<\.\.\. )?([a-z_0-9]+)[( ]")


def main() -> int:
    program = sys.argv[1] if len(sys.argv) > 1 else "build/bench_syscall_counts"
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "trace")
        subprocess.run(["strace", "-f", "-qq", "-s", "200", "-o", log, program], check=True, stdout=subprocess.DEVNULL)
        counts = {}
        current = None
        with open(log, encoding="utf-8", errors="replace") as lines:
            for line in lines:
                mark = MARK.search(line)
                if mark:
                    kind, name, units = mark.groups()
                    current = (name, int(units), collections.Counter()) if kind == "BEGIN" else None
                    if kind == "END":
                        continue
                    counts[name] = current
                    continue
                # A call that strace splits into "unfinished" and "resumed" counts once.
                if current and "resumed>" not in line:
                    call = CALL.match(line)
                    if call:
                        current[2][call.group(1)] += 1
    for name, units, calls in counts.values():
        total = sum(calls.values())
        top = ", ".join(f"{c} {n / units:.1f}" for c, n in calls.most_common(6))
        print(f"{name:34s} {total / units:9.1f} calls each   ({top})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
