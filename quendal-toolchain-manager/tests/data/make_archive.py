"""Writes a tar archive made with Python's tarfile from a description given as JSON.

    make_archive.py OUTPUT DESCRIPTION

The description is an object: "entries", a list of entries in archive order, and optionally "compression"
("gz", the default, or "none") and "format" ("gnu", the default, "pax" or "ustar"). An entry has a
"name" and a "type": "file" (with "data", a text, or "size", a count of pseudo-random bytes), "dir",
"symlink" or "hardlink" (with "target"), "fifo", "chardev" or "blockdev"; optionally "mode" (default 0o644,
0o755 for directories) and "mtime" (default 1700000000). Names and targets are stored exactly as given.
"""

import io
import json
import random
import sys
import tarfile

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


def main() -> None:
    description = json.loads(sys.argv[2])
    mode = {"gz": "w:gz", "none": "w"}[description.get("compression", "gz")]
    fmt = FORMATS[description.get("format", "gnu")]
    noise = random.Random(1)
    with tarfile.open(sys.argv[1], mode, format=fmt) as archive:
        for entry in description["entries"]:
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
