"""The installed type information: what mypy sees of merlux, and that it is true.

mypy runs on the samples in typing_samples/ as a user's project would, from a
directory of its own, so it can only know merlux through the installed stub.
"""

import pathlib
import re
import runpy
import shutil
import subprocess
import sys

import pytest

SAMPLES = pathlib.Path(__file__).resolve().parent / "typing_samples"


@pytest.fixture(scope="module")
def mypy_strict(tmp_path_factory):
    cache = tmp_path_factory.mktemp("mypy-cache")

    def check(sample):
        project = tmp_path_factory.mktemp("project")
        shutil.copy(SAMPLES / sample, project / sample)
        return subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(cache),
             "--no-error-summary", "--hide-error-context", "--no-pretty",
             "--no-color-output", "--show-error-codes", sample],
            capture_output=True, text=True, cwd=project,
        )

    return check


def test_correct_use_passes_strict_checking(mypy_strict):
    result = mypy_strict("correct_use.py")
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == ""


def test_correct_use_runs():
    # The annotated sample is also a program: its assertions check at run time
    # what the stub promised at check time.
    runpy.run_path(str(SAMPLES / "correct_use.py"), run_name="correct_use")


def expected_errors(sample):
    """(line, code) pairs marked with '# E: code[, code]' in a sample."""
    expected = set()
    for number, line in enumerate((SAMPLES / sample).read_text().splitlines(), 1):
        mark = re.search(r"# E: (.+)$", line)
        if mark:
            expected |= {(number, code.strip()) for code in mark.group(1).split(",")}
    return expected


def test_misuse_is_reported_line_by_line(mypy_strict):
    expected = expected_errors("misuse.py")
    assert len(expected) >= 20
    result = mypy_strict("misuse.py")
    assert result.returncode == 1, result.stdout + result.stderr
    reported = set()
    for line in result.stdout.splitlines():
        error = re.fullmatch(r"misuse\.py:(\d+): error: .*  \[([a-z-]+)\]", line)
        if error:
            reported.add((int(error.group(1)), error.group(2)))
        else:
            assert re.match(r"misuse\.py:\d+: note: ", line), line
    assert reported == expected


def test_stub_matches_the_runtime_module(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "merlux"],
        capture_output=True, text=True, cwd=tmp_path,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("Success: no issues found in 1 module")
