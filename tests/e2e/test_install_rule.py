"""`cmake --install` puts the program under the prefix's bin folder, where it runs."""

import subprocess
from pathlib import Path

import conftest


def test_cmake_install_puts_the_program_in_bin(tool, tmp_path):
    build_dir = Path(conftest.BINARY).parents[1]
    assert (build_dir / "CMakeCache.txt").is_file()
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)], check=True,
                   capture_output=True)
    installed = prefix / "bin" / "quendal-toolchain-manager"
    assert installed.is_file()
    proc = subprocess.run([str(installed), "--version"], env=tool.env, capture_output=True, check=True)
    assert proc.stdout.startswith(b"quendal-toolchain-manager ")
