#!/usr/bin/env python3
# Stands in for the PaddleOCR bundle's interpreter in tests: it takes the worker's command
# line, ignores the runner script and speaks the line protocol itself. Its behaviour comes
# from "mode" in the bundle's runtime-manifest.json:
#   ok              handshake, then one result per request ("len=<image bytes>")
#   unavailable     a handshake that reports OCR_UNAVAILABLE
#   stall-handshake never writes its handshake
#   stall-request   handshake, then never answers
#   garbage         handshake, then a line that is not JSON
#   die-after-one   answers one request, then exits
# Every start appends "<pid> <cache folder>" to started.txt in the bundle folder.
import base64
import json
import os
import sys
import time


def arg(name):
    args = sys.argv[1:]
    return args[args.index(name) + 1]


def send(record):
    sys.stdout.write(json.dumps(record, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def main():
    root = arg("--runtime-root")
    cache = arg("--cache-root")
    with open(os.path.join(root, "runtime-manifest.json")) as f:
        mode = json.load(f).get("mode", "ok")
    with open(os.path.join(root, "started.txt"), "a") as f:
        f.write("%d %s %s\n" % (os.getpid(), cache, os.getcwd()))
    sys.stderr.write("fake worker warming up\n")
    sys.stderr.flush()
    if mode == "stall-handshake":
        time.sleep(3600)
    if mode == "unavailable":
        send({"version": 1, "type": "error", "provider": "paddleocr", "error": "OCR_UNAVAILABLE"})
        time.sleep(3600)
    send({"version": 1, "type": "ready", "provider": "paddleocr"})
    answered = 0
    for line in sys.stdin:
        request = json.loads(line)
        if mode == "stall-request":
            time.sleep(3600)
        if mode == "garbage":
            sys.stdout.write("garbage\n")
            sys.stdout.flush()
            continue
        image = base64.b64decode(request["image_base64"])
        send({
            "version": 1,
            "type": "result",
            "requestId": request["requestId"],
            "provider": "paddleocr",
            "token": request["token"],
            "text": "len=%d" % len(image),
            "confidence": 0.9,
        })
        answered += 1
        if mode == "die-after-one":
            return


main()
