#!/usr/bin/env python3
"""Writes a release archive with many files, so that points of its extraction can be seen and cut off:
make_big_release.py ASSISTANT_EXE OUT_ZIP. File data/fNNN.bin holds "v0.2.0 file NNN" and filler."""
import random
import sys
import zipfile

assistant, out = sys.argv[1], sys.argv[2]
filler = random.Random(3).randbytes(48 * 1024)
with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_STORED) as archive:
    archive.write(assistant, "qorvel-office-app.exe")
    archive.writestr("release.txt", b"v0.2.0\n")
    for i in range(300):
        archive.writestr("data/f%03d.bin" % i, b"v0.2.0 file %03d\n" % i + filler)
