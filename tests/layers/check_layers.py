"""Proves the order of the units and modules on one of them, LAYER, compiling as its own sources compile
(their command in compile_commands.json): a file that includes every public header of LAYER and of each
layer before it compiles, and one that includes a single public header of a layer after it fails because
that header is not found. Usage: check_layers.py BUILD_DIR SOURCE_DIR LAYER LAYER_1 LAYER_2 ... (all
layers in order, each a folder of SOURCE_DIR with include/ and src/)."""

import json
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path


def public_headers(source_dir, layer):
    root = source_dir / layer / "include"
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.suffix in (".hpp", ".h"))


def compile_command(build_dir, source_dir, layer):
    """The compiler's arguments for one of `layer`'s own sources, without the source and the output."""
    src = str(source_dir / layer / "src") + "/"
    for entry in json.loads((build_dir / "compile_commands.json").read_text()):
        if entry["file"].startswith(src):
            words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
            out, skip = [], False
            for word in words:
                if skip:
                    skip = False
                elif word in ("-o", "-MT", "-MF"):
                    skip = True
                elif word not in ("-c", "-MD", entry["file"]):
                    out.append(word)
            return out, entry["directory"]
    sys.exit(f"no compile command for a source of {layer} in {build_dir}/compile_commands.json")


def try_compile(command, directory, text, scratch, name):
    probe = scratch / f"{name}.cpp"
    probe.write_text(text)
    proc = subprocess.run([*command, "-fsyntax-only", str(probe)], cwd=directory, capture_output=True, text=True)
    return proc.returncode, proc.stderr


def main():
    build_dir, source_dir, layer = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    layers = sys.argv[4:]
    position = layers.index(layer)
    command, directory = compile_command(build_dir, source_dir, layer)
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        below = [h for earlier in layers[:position + 1] for h in public_headers(source_dir, earlier)]
        status, errors = try_compile(command, directory, "".join(f"#include <{h}>\n" for h in below), scratch,
                                     "below")
        if status != 0:
            failures.append(f"the headers of {layer} and of the layers before it do not compile there:\n{errors}")
        later = [(other, h) for other in layers[position + 1:] for h in public_headers(source_dir, other)]
        for index, (other, header) in enumerate(later):
            status, errors = try_compile(command, directory, f"#include <{header}>\n", scratch, f"above{index}")
            # GCC's and Clang's words for a header that no include folder holds.
            not_found = re.search(rf"above{index}\.cpp:1:\d+: fatal error: ('{re.escape(header)}' file not found|"
                                  rf"{re.escape(header)}: No such file or directory)", errors)
            if status == 0 or not not_found:
                failures.append(f"{layer} reaches <{header}> of {other}, a layer after it")
    for failure in failures:
        print(failure)
    print(f"{layer}: {len(below)} headers of its own and below reachable, {len(later)} of later layers not: "
          f"{'broken' if failures else 'in order'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
