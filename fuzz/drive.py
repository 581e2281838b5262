"""Runs the harnesses one after another for a bounded time each.

  usage: python fuzz/drive.py SECONDS [HARNESS ...]

Meant to be started by fuzz/run, inside the sanitizer environment. Seeds are
written to build/fuzz-seeds; each harness keeps its growing corpus in
build/fuzz-corpus/<harness> and any crashing input in build/fuzz-artifacts.
Prints one line per harness with its executions, and exits non-zero when a
harness found a failure.
"""

import pathlib
import re
import subprocess
import sys

import common

HARNESSES = ["loads_bytes", "loads_str", "fragment", "agreement", "roundtrip", "dumps_mutation", "all"]
ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = ROOT / "build"


def write_seeds():
    folder = BUILD / "fuzz-seeds"
    folder.mkdir(parents=True, exist_ok=True)
    seeds = common.seed_documents() or [b"[]", b'{"a":[1,2.5,"x",null,true,false]}']
    # dumps_mutation reads a script of hook actions after a NUL byte.
    script = b"\x00" + bytes(range(3, 67))
    seeds += [seed + script for seed in seeds[:200] if len(seed) < 2048]
    for index, seed in enumerate(seeds):
        (folder / f"seed-{index:05d}").write_bytes(seed)
    return folder, len(seeds)


def run(harness, seconds, seeds):
    corpus = BUILD / "fuzz-corpus" / harness
    corpus.mkdir(parents=True, exist_ok=True)
    artifacts = BUILD / "fuzz-artifacts"
    artifacts.mkdir(parents=True, exist_ok=True)
    log = BUILD / f"fuzz-{harness}.log"
    command = [
        sys.executable, str(ROOT / "fuzz" / f"{harness}.py"),
        f"-max_total_time={seconds}", "-max_len=8192", "-timeout=30", "-rss_limit_mb=4096",
        "-print_final_stats=1", f"-artifact_prefix={artifacts}/{harness}-",
        str(corpus), str(seeds),
    ]
    with open(log, "w") as output:
        code = subprocess.run(command, stdout=output, stderr=subprocess.STDOUT).returncode
    text = log.read_text(errors="replace")
    executed = re.findall(r"stat::number_of_executed_units:\s*(\d+)", text)
    coverage = re.findall(r"cov: (\d+)", text)
    return code, int(executed[-1]) if executed else None, coverage[-1] if coverage else "?", log


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    chosen = sys.argv[2:] or HARNESSES
    seeds, count = write_seeds()
    print(f"fuzz: {count} seeds, {seconds} s per harness", flush=True)
    failed = False
    for harness in chosen:
        code, executed, coverage, log = run(harness, seconds, seeds)
        verdict = "ok" if code == 0 else f"FAILED (exit {code}, see {log})"
        print(f"fuzz {harness}: {executed} executions, coverage {coverage}, {verdict}", flush=True)
        failed |= code != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
