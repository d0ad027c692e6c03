#!/usr/bin/env python3
# The files of sync_propagate_small: written into one sync folder, then
# waited for in another.
#   propagate.py write FOLDER ROUND COUNT        writes the round's files
#   propagate.py wait FOLDER ROUND COUNT IDLE    waits until they all stand
#       whole in FOLDER (their sizes), or nothing new came for IDLE seconds;
#       prints how many arrived and the seconds from START (environment
#       variable, seconds since 1970) until the last of them.
# A round's files are "burstR/dNN/fNNNNN.bin", a hundred to a folder, of
# 1 to 64 KiB of random bytes (the round seeds the sizes, so that the
# waiting side knows them without reading the writer's).
import os
import random
import sys
import time


def files(round_, count):
    sizes = random.Random(1000 + round_)
    for i in range(count):
        yield (os.path.join("burst%d" % round_, "d%02d" % (i // 100), "f%05d.bin" % i),
               sizes.randint(1024, 65536))


def write(folder, round_, count):
    for relative, size in files(round_, count):
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(os.urandom(size))


def wait(folder, round_, count, idle):
    start = float(os.environ["START"])
    missing = dict((os.path.join(folder, relative), size) for relative, size in files(round_, count))
    last = start
    while missing:
        for path, size in list(missing.items()):
            try:
                if os.stat(path).st_size == size:
                    del missing[path]
                    last = time.time()
            except OSError:
                pass
        if not missing or time.time() - last > idle:
            break
        time.sleep(0.02)
    print("%d %.3f" % (count - len(missing), last - start))


if __name__ == "__main__":
    what, folder, round_, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if what == "write":
        write(folder, round_, count)
    else:
        wait(folder, round_, count, float(sys.argv[5]))
