#!/usr/bin/env python3
"""Writes the ZIP archives that the reader and extraction tests open, into the folder given.

Archives come from Python's zipfile and from Info-ZIP's zip; the broken ones are good archives with a
field changed afterwards, so every case is made here rather than kept as a binary in the repository.
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings
import zipfile
import zlib

out_dir = sys.argv[1]

# Text that compresses, and bytes that do not, so both inflate paths run over several input chunks.
text = b"".join(b"line %d of the release notes\n" % i for i in range(40000))
noise = random.Random(11).randbytes(700 * 1024)


def path(name):
    return os.path.join(out_dir, name)


def write_zip(name, entries, **options):
    with zipfile.ZipFile(path(name), "w", **options) as archive:
        for entry in entries:
            archive.writestr(*entry)


def unix_file(name, mode):
    info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
    info.create_system = 3
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


class RawName(zipfile.ZipInfo):
    """An entry whose name is stored as the given bytes, with or without the UTF-8 flag."""

    def __init__(self, raw, utf8_flag):
        super().__init__(raw.decode("latin-1"), date_time=(2024, 5, 1, 12, 0, 0))
        self.raw, self.utf8_flag = raw, utf8_flag

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits | (0x800 if self.utf8_flag else 0)


def patch(name, new_name, changes):
    """Copies an archive with (marker, offset from the marker, struct format, value) changes."""
    data = bytearray(open(path(name), "rb").read())
    for marker, offset, fmt, value in changes:
        at = data.index(marker) + offset
        struct.pack_into(fmt, data, at, value)
    open(path(new_name), "wb").write(bytes(data))


def central_field(data, name, offset):
    """Offset of a central directory field of the entry called `name`."""
    record = data.index(b"PK\x01\x02")
    while data[record + 46:record + 46 + len(name)] != name:
        record = data.index(b"PK\x01\x02", record + 4)
    return record + offset


def patch_central(name, new_name, entry, offset, fmt, value):
    data = bytearray(open(path(name), "rb").read())
    struct.pack_into(fmt, data, central_field(data, entry, offset), value)
    open(path(new_name), "wb").write(bytes(data))


def info_zip(name, files, *options, stdin=None):
    with tempfile.TemporaryDirectory() as folder:
        for file, content in files.items():
            os.makedirs(os.path.dirname(os.path.join(folder, file)) or folder, exist_ok=True)
            open(os.path.join(folder, file), "wb").write(content)
        target = os.path.abspath(path(name))
        if os.path.exists(target):
            os.remove(target)
        subprocess.run(["zip", "-q", *options, target, *files], cwd=folder, check=True)


def info_zip_streamed(name, content):
    """zip writing to a pipe can't seek back, so it writes data descriptors."""
    result = subprocess.run("zip -q - - | cat", shell=True, input=content, capture_output=True, check=True)
    open(path(name), "wb").write(result.stdout)


def zip64_small(name):
    """ZIP64 records without 4 GiB of data: zipfile switches to ZIP64 above these limits."""
    limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 16, 1
    try:
        write_zip(name, [("first.txt", text[:100000]), ("second.bin", noise[:5000])],
                  compression=zipfile.ZIP_DEFLATED)
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits


def streamed_python(name):
    """zipfile writing to a stream that can't seek sets the data-descriptor flag."""

    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, chunk):
            self.data += chunk
            return len(chunk)

    sink = Unseekable()
    with zipfile.ZipFile(sink, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for entry, content in [("one.txt", text[:30000]), ("two.bin", noise[:3000])]:
            with archive.open(entry, "w") as member:
                member.write(content)
    open(path(name), "wb").write(bytes(sink.data))


def prefixed(source, name, stub):
    """Bytes put in front of an archive, as `cat stub.exe release.zip` does: every offset is then short."""
    open(path(name), "wb").write(stub + open(path(source), "rb").read())


def sharing_data(name, count, size):
    """`count` directory entries whose local header offsets all point at one deflated stream of zeros."""
    data = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = data.compress(bytes(size)) + data.flush()
    crc = zlib.crc32(bytes(size))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(packed), size, 8, 0) + b"zero.bin"
    directory = b""
    for i in range(count):
        entry = b"copy%02d.bin" % i
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(packed), size,
                                 len(entry), 0, 0, 0, 0, 0, 0) + entry
    body = local + packed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory), len(body), 0)
    open(path(name), "wb").write(body + directory + end)


def partly_overlapping(name):
    """Two stored entries that overlap only in part: the second's local header and data lie inside the
    first's data, at another offset than the first's header."""
    def local(entry, data):
        return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, zlib.crc32(data), len(data), len(data),
                           len(entry), 0) + entry + data

    def central(entry, data, offset):
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, zlib.crc32(data), len(data),
                           len(data), len(entry), 0, 0, 0, 0, 0, offset) + entry

    inner = b"inner content"
    outer = b"before " + local(b"inner.txt", inner) + b" after"
    body = local(b"outer.txt", outer)
    inner_offset = body.index(b"PK\x03\x04", 4)
    directory = central(b"outer.txt", outer, 0) + central(b"inner.txt", inner, inner_offset)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(directory), len(body), 0)
    open(path(name), "wb").write(body + directory + end)


def huge_declared(name, declared):
    """One small deflated entry whose ZIP64 extra field declares `declared` bytes of content."""
    data = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = data.compress(b"small") + data.flush()
    crc = zlib.crc32(b"small")
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0, crc, len(packed), 0xFFFFFFFF, 8, 0) + b"huge.bin"
    extra = struct.pack("<HHQ", 1, 8, declared)
    directory = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0, crc, len(packed), 0xFFFFFFFF,
                            8, len(extra), 0, 0, 0, 0, 0) + b"huge.bin" + extra
    body = local + packed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(directory), len(body), 0)
    open(path(name), "wb").write(body + directory + end)


def reader_archives():
    write_zip("stored.zip", [("hello.txt", b"hello"), ("empty.txt", b""), ("dir/", b"")])
    write_zip("deflated.zip", [("text.txt", text), ("noise.bin", noise), ("empty.txt", b"")],
              compression=zipfile.ZIP_DEFLATED)
    zip64_small("zip64.zip")
    streamed_python("descriptor.zip")
    info_zip("infozip.zip", {"text.txt": text, "sub/noise.bin": noise, "empty.txt": b""})
    info_zip("infozip64.zip", {"text.txt": text[:5000]}, "-fz")
    info_zip_streamed("infozip_stream.zip", text[:20000])
    info_zip("encrypted.zip", {"secret.txt": b"top secret"}, "-P", "password")
    write_zip("bzip2.zip", [("packed.txt", b"abc" * 100)], compression=zipfile.ZIP_BZIP2)
    write_zip("commented.zip", [("a.txt", b"a")])
    with zipfile.ZipFile(path("commented.zip"), "a") as archive:
        archive.comment = b"PK\x05\x06 a comment that looks like a record" + b"x" * 300

    # One field changed: the checks of the reader have to catch each.
    patch_central("deflated.zip", "bad_crc.zip", b"text.txt", 16, "<I", 0xDEADBEEF)
    patch_central("stored.zip", "bad_crc_stored.zip", b"hello.txt", 16, "<I", 0x12345678)
    patch_central("deflated.zip", "size_too_big.zip", b"text.txt", 24, "<I", len(text) + 1)
    patch_central("deflated.zip", "size_too_small.zip", b"text.txt", 24, "<I", len(text) - 1)
    patch_central("stored.zip", "stored_sizes_differ.zip", b"hello.txt", 20, "<I", 4)
    patch_central("deflated.zip", "compressed_cut.zip", b"noise.bin", 20, "<I", 1000)
    patch_central("deflated.zip", "compressed_past_end.zip", b"noise.bin", 20, "<I", 0x7FFFFFFF)
    patch_central("deflated.zip", "local_offset_past_end.zip", b"noise.bin", 42, "<I", 0x7FFFFFF0)
    patch_central("stored.zip", "local_offset_wrong.zip", b"hello.txt", 42, "<I", 7)
    data = open(path("deflated.zip"), "rb").read()
    open(path("truncated.zip"), "wb").write(data[: len(data) // 2])
    corrupt = bytearray(data)
    start = data.index(b"text.txt") + len(b"text.txt") + 100  # inside the deflate stream
    corrupt[start:start + 64] = b"\xff" * 64
    open(path("corrupt_stream.zip"), "wb").write(bytes(corrupt))
    patch("stored.zip", "directory_past_end.zip", [(b"PK\x05\x06", 16, "<I", 0x7FFFFFF0)])
    patch("stored.zip", "entry_count_lies.zip", [(b"PK\x05\x06", 8, "<H", 60000), (b"PK\x05\x06", 10, "<H", 60000)])
    open(path("not_a_zip.zip"), "wb").write(b"this is plain text, not an archive" * 10)
    # Archives other tools open: a stub in front (plain, ZIP64, and with offsets adjusted by `zip -A`) and
    # an end record whose directory size is wrong.
    stub = b"MZ" + random.Random(5).randbytes(3000)
    prefixed("infozip.zip", "prefixed.zip", stub)
    prefixed("zip64.zip", "prefixed64.zip", stub)
    prefixed("infozip.zip", "sfx_adjusted.zip", stub)
    subprocess.run(["zip", "-q", "-A", path("sfx_adjusted.zip")], check=True)
    patch("infozip.zip", "directory_size_wrong.zip", [(b"PK\x05\x06", 12, "<I", 20)])
    # Really broken: a stub and a wrong size together leave no way to find the directory; entries that
    # share one stream of data.
    patch("prefixed.zip", "prefixed_size_wrong.zip", [(b"PK\x05\x06", 12, "<I", 20)])
    sharing_data("overlapping.zip", 24, 8 * 1024 * 1024)
    partly_overlapping("overlapping_in_part.zip")


def extraction_archives():
    gbk_name = "报告/说明.txt".encode("gbk")
    utf8_name = "文档/中文.txt".encode("utf-8")
    with zipfile.ZipFile(path("release.zip"), "w", compression=zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("app.exe", b"new app " * 1000)
        archive.writestr("lib/", b"")
        archive.writestr("lib/core.dll", noise[:200000])
        archive.writestr("lib/deep/data.txt", text[:50000])
        archive.writestr(unix_file("readonly.txt", 0o444), b"new read-only content")
        archive.writestr(unix_file("script.sh", 0o755), b"#!/bin/sh\n")
        archive.writestr("updater.exe", b"must never be written")
        archive.writestr("tools/UPDATER.EXE", b"must never be written")
        archive.writestr("../evil.txt", b"outside")
        archive.writestr("/rooted.txt", b"rooted")
        archive.writestr(RawName(b"C:\\evil.txt", False), b"absolute")
        archive.writestr(RawName(gbk_name, False), b"gbk name")
        archive.writestr(RawName(utf8_name, True), b"utf-8 name")
        archive.writestr("empty.txt", b"")
        archive.writestr(".qorvel-update-backup/planted.txt", b"into the backup folder")

    # A release whose third file is broken: everything before it must be undone.
    with zipfile.ZipFile(path("broken_middle.zip"), "w", compression=zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("app.exe", b"new app " * 1000)
        archive.writestr("lib/new.dll", b"a new library")
        archive.writestr("data/broken.txt", text[:20000])
        archive.writestr("readonly.txt", b"never reached")
    patch_central("broken_middle.zip", "broken_middle.zip", b"data/broken.txt", 16, "<I", 0xDEADBEEF)

    write_zip("nothing_to_write.zip", [("folder/", b""), ("updater.exe", b"x"), ("sub/Updater.exe", b"y")])
    # The same name twice: the second one wins and the old file is backed up once.
    write_zip("duplicate.zip", [("app.exe", b"first"), ("APP.exe", b"second-case"), ("app.exe", b"second")])
    write_zip("many.zip", [("f%03d.txt" % i, b"%d" % i) for i in range(150)])
    # A file entry named like a folder of the install folder, and like a folder of the same archive.
    write_zip("file_over_folder.zip", [("app.exe", b"new app"), ("plugins", b"a file named like the folder")])
    write_zip("folder_then_file.zip", [("app.exe", b"new app"), ("a/b.txt", b"b"), ("a", b"a file named a")])
    huge_declared("huge_declared.zip", 1 << 50)
    # Programs and libraries under names in other letter cases and with a trailing dot (Windows drops it),
    # beside files that are neither, and the updater, which is never written.
    write_zip("programs.zip", [("qorvel-office-app.exe", b"app"), ("lib/Core.DLL", b"core"),
                               ("tools/helper.exe.", b"helper"), ("readme.txt", b"text"),
                               ("lib/core.dll.txt", b"notes"), ("updater.exe", b"updater")])


def write_listings():
    """Next to each archive that opens, its entries as Python reads them: name, size and CRC-32 of the
    content, one tab-separated line each, for the tests to compare with."""
    for name in sorted(os.listdir(out_dir)):
        if not name.endswith(".zip"):
            continue
        try:
            with zipfile.ZipFile(path(name)) as archive:
                lines = []
                for info in archive.infolist():
                    content = archive.read(info, pwd=b"password")
                    lines.append("%s\t%d\t%d\n" % (info.filename, len(content), zlib.crc32(content)))
        except Exception:  # the broken archives have no listing
            continue
        with open(path(name[:-4] + ".txt"), "w", encoding="utf-8") as listing:
            listing.writelines(lines)


warnings.simplefilter("ignore")  # duplicate names are on purpose
os.makedirs(out_dir, exist_ok=True)
reader_archives()
extraction_archives()
write_listings()
# zipfile takes the wrong size for a prefix and can't read that archive; its content is infozip.zip's.
shutil.copy(path("infozip.txt"), path("directory_size_wrong.txt"))
