#!/usr/bin/env python3
"""Writes a release-like archive: 2,000 files of mixed sizes, about 200 MB, text and binary, deflated.

    make_bench_archive.py OUT.zip
"""
import random
import sys
import zipfile

rng = random.Random(2024)
words = [b"update", b"assistant", b"office", b"document", b"backup", b"\xe6\x96\x87\xe6\xa1\xa3", b"release"]


def text(size):
    line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    return (line * (size // len(line) + 1))[:size]


def binary(size):
    return rng.randbytes(size)


def size_of(index):
    # Mostly small files, some medium, a few large: roughly what a desktop program ships.
    if index % 250 == 0:
        return rng.randint(8, 14) * 1024 * 1024
    if index % 20 == 0:
        return rng.randint(200, 1200) * 1024
    return rng.randint(1, 48) * 1024


with zipfile.ZipFile(sys.argv[1], "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
    total = 0
    for i in range(2000):
        size = size_of(i)
        content = binary(size) if i % 3 == 0 else text(size)
        archive.writestr("folder%02d/sub%d/file%04d.%s" % (i % 40, i % 3, i, "bin" if i % 3 == 0 else "txt"), content)
        total += size
print("%d files, %.0f MB uncompressed" % (2000, total / 1e6))
