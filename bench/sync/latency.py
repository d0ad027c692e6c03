#!/usr/bin/env python3
# One change timed where it lands: writes BLOCK's bytes to TARGET, then waits
# until each PATH stands with as many bytes (polled every 2 ms, for at most
# 60 s) and prints the seconds from the write's start until each did, in
# order ("none" for one that never did).
#   latency.py BLOCK TARGET PATH...
import os
import sys
import time

block, target, waits = sys.argv[1], sys.argv[2], sys.argv[3:]
data = open(block, "rb").read()
start = time.time()
with open(target, "wb") as out:
    out.write(data)
times = [None] * len(waits)
while time.time() - start < 60 and None in times:
    for i, path in enumerate(waits):
        if times[i] is None:
            try:
                if os.stat(path).st_size == len(data):
                    times[i] = time.time() - start
            except OSError:
                pass
    time.sleep(0.002)
print(" ".join("none" if t is None else "%.3f" % t for t in times))
