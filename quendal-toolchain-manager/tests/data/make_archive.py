"""Writes a tar archive made with Python's tarfile from a description given as JSON.

    make_archive.py OUTPUT DESCRIPTION

The description is an object: "entries", a list of entries in archive order, and optionally "compression"
("gz", the default, or "none"), "format" ("gnu", the default, "pax" or "ustar") and "gzip_comment" (a
length: the gzip header then carries a comment of that many bytes). An entry has a
"name" and a "type": "file" (with "data", a text, or "size", a count of pseudo-random bytes), "dir",
"symlink" or "hardlink" (with "target"), "fifo", "chardev" or "blockdev"; optionally "mode" (default 0o644,
0o755 for directories) and "mtime" (default 1700000000). Names and targets are stored exactly as given.
"""

import io
import json
import random
import struct
import sys
import tarfile
import zlib

TYPES = {
    "file": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE,
    "fifo": tarfile.FIFOTYPE,
    "chardev": tarfile.CHRTYPE,
    "blockdev": tarfile.BLKTYPE,
}
FORMATS = {"gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT, "ustar": tarfile.USTAR_FORMAT}


def gzip_with_comment(data: bytes, comment_length: int) -> bytes:
    """`data` as one gzip member whose header has the flag FCOMMENT and a comment."""
    header = b"\x1f\x8b\x08\x10" + b"\0\0\0\0" + b"\x00\x03" + b"c" * comment_length + b"\0"
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = compressor.compress(data) + compressor.flush()
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def main() -> None:
    description = json.loads(sys.argv[2])
    mode = {"gz": "w:gz", "none": "w"}[description.get("compression", "gz")]
    fmt = FORMATS[description.get("format", "gnu")]
    comment = description.get("gzip_comment")
    if comment is not None:
        plain = io.BytesIO()
        write_entries(tarfile.open(fileobj=plain, mode="w", format=fmt), description["entries"])
        with open(sys.argv[1], "wb") as out:
            out.write(gzip_with_comment(plain.getvalue(), comment))
        return
    write_entries(tarfile.open(sys.argv[1], mode, format=fmt), description["entries"])


def write_entries(archive: tarfile.TarFile, entries: list) -> None:
    noise = random.Random(1)
    with archive:
        for entry in entries:
            info = tarfile.TarInfo(entry["name"])
            info.type = TYPES[entry["type"]]
            info.mode = entry.get("mode", 0o755 if entry["type"] == "dir" else 0o644)
            info.mtime = entry.get("mtime", 1700000000)
            data = None
            if entry["type"] == "file":
                if "size" in entry:
                    content = noise.randbytes(entry["size"])
                else:
                    content = entry.get("data", "").encode()
                info.size = len(content)
                data = io.BytesIO(content)
            elif entry["type"] in ("symlink", "hardlink"):
                info.linkname = entry["target"]
            archive.addfile(info, data)


if __name__ == "__main__":
    main()
