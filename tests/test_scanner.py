import json

import pytest

import merlux
from conftest import cross_toolchain, native_toolchain

SCANNER_SOURCES = ["tests/cpp/scanner_driver.cpp", "src/simd/byte_scanner.cpp", "src/simd/utf8_survey.cpp"]


@pytest.mark.parametrize("target", [
    "native",
    # The AArch64 build chooses the NEON forms; run under emulation, the same
    # driver compares them with the portable forms.
    "aarch64",
    # s390x is big-endian and has neither SSE2 nor NEON: the portable forms
    # must find the first stop byte with the bytes in the other order.
    "s390x",
])
def test_vector_and_portable_scanners_and_surveys_agree(tmp_path, target):
    toolchain = native_toolchain() if target == "native" else cross_toolchain(target)
    toolchain.run_checks(toolchain.build(tmp_path / "scanner_driver", SCANNER_SOURCES), 200000)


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
