"""Allocation failure: every allocation of a loads, dumps and Fragment call fails in turn.

The sweep runs in a subprocess per kind of call (reliability_nomemory.py), so
that a crash fails one test instead of ending the run, and under the debug
allocator, which catches writes past a block and use after free.
"""

import json
import os
import pathlib
import subprocess
import sys

import pytest

pytest.importorskip("_testcapi")

WORKER = pathlib.Path(__file__).with_name("reliability_nomemory.py")
BATCHES = [
    "loads bytes",
    "loads str",
    "loads with hook",
    "loads failing",
    "loads failing utf-8",
    "Fragment",
    "Fragment failing utf-8",
    "dumps",
    "dumps failing",
]


def sweep(batch):
    result = subprocess.run(
        [sys.executable, str(WORKER), batch],
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONMALLOC="debug"),
        timeout=600,
    )
    assert result.returncode == 0, f"the sweep died: {result.returncode}\n{result.stderr[-3000:]}"
    return json.loads(result.stdout)


@pytest.mark.parametrize("batch", BATCHES)
def test_every_allocation_failure_ends_the_call_cleanly(batch):
    report = sweep(batch)
    assert report["bad"] == []
    assert report["leaks"] == []
    outcomes = report["outcomes"]
    normal = "ok" if report["expected"] == "ok" else "normal failure"
    # Failures were injected and met, and past the call's total it ends normally.
    assert outcomes.get("MemoryError", 0) > 0 and outcomes.get(normal, 0) >= 20, outcomes
    assert report["total"] > 0


def test_the_sweep_sees_a_leak():
    assert sweep("loads keeping its objects")["leaks"] != []
