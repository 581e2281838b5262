import json
import os
import pathlib
import random
import shutil
import subprocess

import pytest

import merlux

ROOT = pathlib.Path(__file__).resolve().parents[1]


def run_scanner_driver(tmp_path, compiler, runner=(), extra_flags=()):
    program = tmp_path / "scanner_driver"
    subprocess.run(
        [compiler, "-O2", "-std=c++20", "-Wall", "-Wextra", "-Werror", *extra_flags, f"-I{ROOT / 'src'}",
         str(ROOT / "tests/cpp/scanner_driver.cpp"), str(ROOT / "src/simd/byte_scanner.cpp"),
         str(ROOT / "src/simd/utf8_survey.cpp"), "-o", str(program)],
        check=True,
    )
    seed = random.randrange(2**32)
    result = subprocess.run([*runner, str(program), str(seed), "200000"], capture_output=True, text=True)
    assert result.returncode == 0, f"seed {seed}: {result.stdout[-2000:]}"
    assert result.stdout.strip().endswith("checked 200000 mismatches 0")


def test_vector_and_portable_scanners_and_surveys_agree(tmp_path):
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler on PATH to build the scanner driver")
    run_scanner_driver(tmp_path, compiler)


def test_neon_forms_agree_under_emulation(tmp_path):
    # The AArch64 build chooses the NEON forms; a cross compiler and qemu's
    # user-mode emulator run the same driver against the portable forms.
    compiler = shutil.which("aarch64-linux-gnu-g++")
    emulator = shutil.which("qemu-aarch64")
    if compiler is None or emulator is None:
        pytest.skip("aarch64-linux-gnu-g++ and qemu-aarch64 are needed to test the NEON forms")
    run_scanner_driver(tmp_path, compiler, runner=(emulator,), extra_flags=("-static",))


@pytest.mark.parametrize("length", [*range(0, 40), 63, 64, 65, 127, 128, 129, 4095, 4096, 4097])
@pytest.mark.parametrize("filler", ["a", "é", "😀"])
def test_strings_around_block_sizes(length, filler):
    # A stop byte (quote, backslash or control) at every position a block can
    # put it, on both sides of each 4-, 8- and 16-byte boundary.
    text = filler * length
    for special in ('"', "\\", "\n"):
        for position in sorted({0, length // 2, max(length - 1, 0)}):
            value = text[:position] + special + text[position:]
            document = json.dumps(value, ensure_ascii=False)
            assert merlux.loads(document) == value
            assert merlux.loads(document.encode()) == value
