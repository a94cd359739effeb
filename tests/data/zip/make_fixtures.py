#!/usr/bin/env python3
"""Regenerates the zip fixtures of tests/zip/ in this folder.

Archives come from the real tools (7zz, zip, Python's zipfile, zstd); a few
are then patched at byte level to show one fault each. Needs: 7zip, zip, zstd.
Run from anywhere: tests/data/zip/make_fixtures.py
"""
import io
import os
import random
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PAYLOADS = os.path.join(HERE, "payload")


def small_payload():
    rng = random.Random(7)
    lines = ["INSERT INTO `weenie` VALUES (%d,'creature-%d',10);\r\n" % (i, rng.randrange(10**6))
             for i in range(80)]
    return "".join(lines).encode()


def far_payload():
    # A block of ~36 KiB drawn from four letters, then the same block again:
    # compressible, and every repeat lies beyond a 32 KiB window.
    rng = random.Random(11)
    block = bytes(rng.choice(b"ACGT") for _ in range(36 * 1024))
    return block + block


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def run(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def seven_zip(work, out, files, *options):
    run("7zz", "a", "-tzip", *options, out, *files, cwd=work)


def cd_offsets(data):
    """Offsets of the central-directory headers, in order."""
    eocd = data.rindex(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, eocd + 10)
    result = []
    for _ in range(count):
        result.append(offset)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, offset + 28)
        offset += 46 + name_len + extra_len + comment_len
    return result


def patch_cd_field(data, index, field_offset, fmt, value):
    """Sets one field of the index-th central header (and of its local header
    when the field exists there too)."""
    data = bytearray(data)
    cd = cd_offsets(bytes(data))[index]
    struct.pack_into(fmt, data, cd + field_offset, value)
    local = struct.unpack_from("<I", data, cd + 42)[0]
    local_fields = {10: 8, 16: 14, 20: 18, 24: 22}  # method, crc, csize, usize
    if field_offset in local_fields:
        struct.pack_into(fmt, data, local + local_fields[field_offset], value)
    return bytes(data)


def data_offset(data, index):
    cd = cd_offsets(data)[index]
    local = struct.unpack_from("<I", data, cd + 42)[0]
    name_len, extra_len = struct.unpack_from("<HH", data, local + 26)
    return local + 30 + name_len + extra_len


def python_zip(entries, compression=zipfile.ZIP_DEFLATED, reorder=None):
    """entries: list of (name, bytes) in local order; reorder: CD order as indexes."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, content in entries:
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), content, compression)
        if reorder is not None:
            z.filelist[:] = [z.filelist[i] for i in reorder]
    return buf.getvalue()


class Unseekable(io.RawIOBase):
    """A write-only stream that makes zipfile use data descriptors."""

    def __init__(self):
        self.parts = []

    def writable(self):
        return True

    def write(self, b):
        self.parts.append(bytes(b))
        return len(b)


def handmade_zip(entries):
    """entries: (name bytes, method, flags, compressed, crc, size). A plain
    writer for methods no tool here puts into a zip (Zstandard)."""
    out = bytearray()
    central = bytearray()
    for name, method, flags, comp, crc, size in entries:
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, method, 0, 0x5821, crc,
                           len(comp), size, len(name), 0) + name + comp
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 63, flags, method, 0,
                               0x5821, crc, len(comp), size, len(name), 0, 0, 0, 0, 0o100644 << 16,
                               offset) + name
    out_cd = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                       out_cd, 0)
    return bytes(out)


def main():
    small = small_payload()
    far = far_payload()
    other = b"-- the second dump\r\n" * 10
    os.makedirs(PAYLOADS, exist_ok=True)
    write("payload/small.sql", small)
    write("payload/far.sql", far)
    write("payload/other.sql", other)

    work = tempfile.mkdtemp()
    try:
        with open(os.path.join(work, "dump.sql"), "wb") as f:
            f.write(small)
        with open(os.path.join(work, "far.sql"), "wb") as f:
            f.write(far)
        # 7-Zip keeps entries sorted by name when it adds to an archive.
        for locked in ["a-locked.txt", "z-locked.txt"]:
            with open(os.path.join(work, locked), "wb") as f:
                f.write(b"secret notes\n" * 5)

        def tool_archive(name, build):
            path = os.path.join(work, name)
            if os.path.exists(path):
                os.remove(path)
            build(path)
            with open(path, "rb") as f:
                data = f.read()
            write(name, data)
            return data

        # 7-Zip: every method it writes into zip.
        for method in ["Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd", "XZ"]:
            tool_archive("7z-%s.zip" % method.lower(),
                         lambda p, m=method: seven_zip(work, p, ["dump.sql"], "-mm=" + m))
        tool_archive("7z-deflate64-far.zip",
                     lambda p: seven_zip(work, p, ["far.sql"], "-mm=Deflate64", "-mx=9"))
        tool_archive("7z-zipcrypto.zip",
                     lambda p: seven_zip(work, p, ["dump.sql"], "-psecret", "-mem=ZipCrypto"))
        tool_archive("7z-aes.zip",
                     lambda p: seven_zip(work, p, ["dump.sql"], "-psecret", "-mem=AES256"))

        def encrypted_then(p, first, second, *options):
            seven_zip(work, p, [first], "-psecret", *options)
            seven_zip(work, p, [second])
        tool_archive("encrypted-before.zip",
                     lambda p: encrypted_then(p, "a-locked.txt", "dump.sql", "-mem=ZipCrypto"))
        tool_archive("aes-before.zip",
                     lambda p: encrypted_then(p, "a-locked.txt", "dump.sql", "-mem=AES256"))
        tool_archive("encrypted-after.zip",
                     lambda p: (seven_zip(work, p, ["dump.sql"]),
                                seven_zip(work, p, ["z-locked.txt"], "-psecret")))

        # Info-ZIP zip.
        tool_archive("zip-deflate.zip", lambda p: run("zip", "-q", "-9", p, "dump.sql", cwd=work))
        tool_archive("zip-stored.zip", lambda p: run("zip", "-q", "-0", p, "dump.sql", cwd=work))
        tool_archive("zip-zip64.zip", lambda p: run("zip", "-q", "-fz", p, "dump.sql", cwd=work))
        tool_archive("zip-bzip2-zip64.zip",
                     lambda p: run("zip", "-q", "-fz", "-Z", "bzip2", p, "dump.sql", cwd=work))

        def with_comment(p):
            run("zip", "-q", p, "dump.sql", cwd=work)
            subprocess.run(["zip", "-q", "-z", p], input=b"PK\x05\x06 lookalike in a comment\n",
                           check=True, cwd=work)
        tool_archive("zip-comment.zip", with_comment)
        zipped = tool_archive("zip-plain.zip", lambda p: run("zip", "-q", p, "dump.sql", cwd=work))
        os.remove(os.path.join(HERE, "zip-plain.zip"))
        write("zip-sfx.zip", b"#!/bin/sh\necho self-extractor stub\nexit 0\n" + zipped)

        # Python's zipfile.
        write("py-stored.zip", python_zip([("dump.sql", small)], zipfile.ZIP_STORED))
        write("py-deflate.zip", python_zip([("dump.sql", small)], zipfile.ZIP_DEFLATED))
        write("py-bzip2.zip", python_zip([("dump.sql", small)], zipfile.ZIP_BZIP2))
        write("py-lzma.zip", python_zip([("dump.sql", small)], zipfile.ZIP_LZMA))
        # Header, properties and end marker only: 19 bytes of LZMA data.
        write("py-lzma-empty.zip", python_zip([("dump.sql", b"")], zipfile.ZIP_LZMA))
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("dump.sql", "w", force_zip64=True) as f:
                f.write(small)
        write("py-zip64.zip", buf.getvalue())
        stream = Unseekable()
        with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("dump.sql", "w") as f:
                f.write(small)
        write("py-streamed.zip", b"".join(stream.parts))
        # LZMA with a data descriptor (flags 0x0A), for the header made for libarchive.
        stream = Unseekable()
        with zipfile.ZipFile(stream, "w", zipfile.ZIP_LZMA) as z:
            with z.open("dump.sql", "w") as f:
                f.write(small)
        write("py-lzma-streamed.zip", b"".join(stream.parts))
        write("empty.zip", python_zip([]))

        # Zstandard (method 93): the zstd tool's frame in zip headers.
        with open(os.path.join(work, "dump.sql.zst"), "wb") as f:
            subprocess.run(["zstd", "-q", "-c", "-19", os.path.join(work, "dump.sql")],
                           stdout=f, check=True)
        with open(os.path.join(work, "dump.sql.zst"), "rb") as f:
            frame = f.read()
        write("zstd.zip", handmade_zip([(b"dump.sql", 93, 0, frame, zlib.crc32(small), len(small))]))

        # Entry choice.
        write("reordered.zip",
              python_zip([("first.sql", other), ("second.sql", small)], reorder=[1, 0]))
        write("two-sql.zip", python_zip([("a.sql", small), ("b.sql", other)]))
        write("subdir.zip", python_zip([("readme.txt", b"read me\n"), ("data/world.sql", small)]))
        write("unsafe-then-good.zip",
              python_zip([("../x.sql", other), ("/x.sql", other), ("a/../y.sql", other),
                          ("nul\x01.sql", other), ("good.sql", small)]))
        unsafe = open(os.path.join(HERE, "unsafe-then-good.zip"), "rb").read()
        write("unsafe-then-good.zip", unsafe.replace(b"nul\x01.sql", b"nul\x00.sql"))
        write("unsafe-only.zip", python_zip([("../x.sql", small), ("/x.sql", small)]))
        write("upper.zip", python_zip([("WORLD.SQL", small)]))
        write("no-sql.zip", python_zip([("readme.txt", b"read me\n")]))
        write("dir-entry.zip", python_zip([("dump.sql/", b""), ("real.sql", small)]))
        write("utf8-name.zip", python_zip([("donn\u00e9es.sql", small)]))
        # CP437: byte 0x82 is "é"; zipfile would flag a non-ASCII name as UTF-8.
        write("cp437-name.zip",
              python_zip([("cafX.sql", small)]).replace(b"cafX.sql", b"caf\x82.sql"))

        # Unsupported method 97 (WavPack) before and after the dump.
        two = python_zip([("sound.wv", b"not really wavpack"), ("dump.sql", small)],
                         zipfile.ZIP_STORED)
        write("unsupported-before.zip", patch_cd_field(two, 0, 10, "<H", 97))
        two = python_zip([("dump.sql", small), ("sound.wv", b"not really wavpack")],
                         zipfile.ZIP_STORED)
        write("unsupported-after.zip", patch_cd_field(two, 1, 10, "<H", 97))

        # Damage.
        two = python_zip([("readme.txt", b"read me\n"), ("dump.sql", small)])
        first_local = struct.unpack_from("<I", two, cd_offsets(two)[0] + 42)[0]
        write("bad-local-header.zip",
              two[:first_local] + b"PK\x00\x00" + two[first_local + 4:])
        plain = python_zip([("dump.sql", small)], zipfile.ZIP_STORED)
        at = data_offset(plain, 0) + 10
        write("bad-crc-stored.zip", plain[:at] + bytes([plain[at] ^ 0x20]) + plain[at + 1:])
        deflated = python_zip([("dump.sql", small)])
        write("bad-crc-deflate.zip",
              patch_cd_field(deflated, 0, 16, "<I", zlib.crc32(small) ^ 1))
        write("size-too-small.zip", patch_cd_field(deflated, 0, 24, "<I", len(small) - 100))
        write("size-too-large.zip", patch_cd_field(deflated, 0, 24, "<I", len(small) + 100))
        # The directory claims half the compressed bytes: the stream runs out.
        csize = struct.unpack_from("<I", deflated, cd_offsets(deflated)[0] + 20)[0]
        write("deflate-ends-early.zip", patch_cd_field(deflated, 0, 20, "<I", csize // 2))
        at = data_offset(deflated, 0)
        write("bad-deflate-data.zip", deflated[:at] + b"\x07" + deflated[at + 1:])
        bz = open(os.path.join(HERE, "7z-bzip2.zip"), "rb").read()
        at = data_offset(bz, 0) + 20
        write("bad-bzip2-data.zip", bz[:at] + b"\xff" * 16 + bz[at + 16:])
        write("truncated.zip", deflated[: len(deflated) // 2])
        write("empty-file.zip", b"")
        write("not-zip.zip", b"just some text, no archive here\n")
        write("page.zip",
              b"<!DOCTYPE html>\n<html><head><title>Not Found</title></head>\n"
              b"<body><h1>404 Not Found</h1></body></html>\n")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
