import os
import pathlib
import random
import shutil
import subprocess
from typing import NamedTuple

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]

# The reference data: the folder that MERLUX_SHARED_DATA names (a relative
# name is taken from the project root), else the "shared" folder beside the
# project. Both are found from this file, not from the working directory, so
# the suite run against an installed wheel from elsewhere finds them too.
SHARED = (ROOT / (os.environ.get("MERLUX_SHARED_DATA") or "../shared")).resolve()


def shared_folder(name):
    """A folder of the shared reference data, or a skip when this clone has none.

    Where the data must be present (CI sets MERLUX_REQUIRE_SHARED_DATA=1), a
    missing folder is a failure instead, so that its tests cannot pass by
    skipping.
    """
    folder = SHARED / name
    if not folder.is_dir():
        reason = f"reference data not found at {folder} (MERLUX_SHARED_DATA may name its folder)"
        if os.environ.get("MERLUX_REQUIRE_SHARED_DATA") == "1":
            pytest.fail(f"{reason}, and MERLUX_REQUIRE_SHARED_DATA=1 requires it", pytrace=False)
        pytest.skip(reason)
    return folder


class Toolchain(NamedTuple):
    """A C++ compiler for the test drivers in tests/cpp, what runs its programs
    (nothing for the machine's own), and the flags the target needs."""

    compiler: str
    runner: tuple = ()
    flags: tuple = ()

    def build(self, output, sources, flags=()):
        """Compiles a driver with the project's warnings as errors."""
        command = [self.compiler, "-O2", "-std=c++20", "-Wall", "-Wextra", "-Wshadow", "-Werror",
                   *self.flags, *flags, f"-I{ROOT / 'src'}", *(str(ROOT / source) for source in sources),
                   "-o", str(output)]
        result = subprocess.run(command, capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
        return output

    def command(self, program, *arguments):
        return [*self.runner, str(program), *map(str, arguments)]

    def run_checks(self, program, count):
        """Runs a driver that takes SEED COUNT and ends with "checked COUNT
        mismatches M"; the seed is random and printed with a failure."""
        seed = random.randrange(2**32)
        result = subprocess.run(self.command(program, seed, count), capture_output=True, text=True)
        assert result.returncode == 0, f"seed {seed}: {result.stdout[-2000:]}{result.stderr[-2000:]}"
        assert result.stdout.strip().endswith(f"checked {count} mismatches 0"), f"seed {seed}: {result.stdout[-2000:]}"


def native_toolchain():
    """CXX, else the first C++ compiler on PATH, or a skip when there is none."""
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if compiler is None:
        pytest.skip("no C++ compiler (c++, g++ or clang++) on PATH to build the test drivers")
    return Toolchain(compiler)


def cross_toolchain(arch):
    """A Linux target that this machine runs under qemu's user-mode emulator,
    or a skip when either tool is missing. Programs are linked statically, so
    no target libraries are needed."""
    compiler = shutil.which(f"{arch}-linux-gnu-g++")
    emulator = shutil.which(f"qemu-{arch}")
    if compiler is None or emulator is None:
        pytest.skip(f"{arch}-linux-gnu-g++ and qemu-{arch} are needed to run the drivers on {arch}")
    return Toolchain(compiler, (emulator,), ("-static",))
