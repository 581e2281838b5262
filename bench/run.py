"""The merlux benchmark: loads and dumps against every peer, on every corpus.

    python bench/run.py [--repeats N] [--target-ms MS] [--only NAME,...]

All implementations are timed interleaved inside this one process, round after
round, so that drift of the machine hits them alike. Each measurement runs an
inner loop calibrated to about --target-ms; the median over the rounds is
reported with its min-max spread. The garbage collector is off while timing.
Writes bench/results/latest.md (tables) and bench/results/ratios.png (chart).
"""

import argparse
import gc
import json
import math
import pathlib
import platform
import statistics
import sys
import time
import tracemalloc

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import corpora  # noqa: E402
import peers  # noqa: E402

import merlux  # noqa: E402

RESULTS = pathlib.Path(__file__).resolve().parent / "results"


def exact(value):
    """A form of a decoded value in which floats compare by their bits."""
    if isinstance(value, float):
        return ("f", value.hex())
    if isinstance(value, list):
        return [exact(item) for item in value]
    if isinstance(value, dict):
        return {key: exact(item) for key, item in value.items()}
    return value


def calibrate(call, argument, target):
    """Inner-loop count so that one measurement takes about `target` seconds."""
    count = 1
    while True:
        start = time.perf_counter()
        for _ in range(count):
            call(argument)
        elapsed = time.perf_counter() - start
        if elapsed >= target / 4 or count >= 1 << 20:
            return max(1, int(count * target / max(elapsed, 1e-9)))
        count *= 4


def measure(call, argument, count):
    start = time.perf_counter()
    for _ in range(count):
        call(argument)
    return (time.perf_counter() - start) / count


def build_cases(selected):
    """Every (corpus, direction, implementation) that gives the right result."""
    cases = []
    skipped = []
    decoders = peers.decoders()
    encoders = peers.encoders()
    for name, data in corpora.real_corpora() + corpora.synthetic_corpora():
        if selected and name not in selected:
            continue
        reference = json.loads(data)
        expected = exact(reference)
        text = data.decode()
        loads = dict(decoders)
        loads["merlux (str)"] = merlux.loads
        for impl, call in loads.items():
            argument = text if impl == "merlux (str)" else data
            try:
                ok = exact(call(argument)) == expected
            except Exception as error:  # a peer that cannot read a corpus is not timed on it
                ok, reason = False, f"{type(error).__name__}: {error}"
            else:
                reason = "result differs from json.loads"
            if ok:
                cases.append((name, len(data), "loads", impl, call, argument))
            else:
                skipped.append((name, "loads", impl, reason))
        for impl, call in peers.FLOOR_LOADS.items():
            floor_data = peers.FLOOR_DUMPS[impl](reference)
            cases.append((name, len(data), "loads", impl, call, floor_data))
        for impl, call in encoders.items():
            try:
                output = call(reference)
                ok = exact(json.loads(output)) == expected
            except Exception as error:
                ok, reason = False, f"{type(error).__name__}: {error}"
            else:
                reason = "output does not read back as the same value"
            if ok:
                cases.append((name, len(data), "dumps", impl, call, reference))
            else:
                skipped.append((name, "dumps", impl, reason))
        for impl, call in peers.FLOOR_DUMPS.items():
            cases.append((name, len(data), "dumps", impl, call, reference))
    return cases, skipped


def peak_memory(call, argument):
    gc.collect()
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        base = tracemalloc.get_traced_memory()[0]
        result = call(argument)
        peak = tracemalloc.get_traced_memory()[1] - base
        del result
    finally:
        tracemalloc.stop()
    return peak


def format_time(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def main():
    sys.setrecursionlimit(20_000)  # the result checks walk the deep-nesting corpus
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--target-ms", type=float, default=20.0)
    parser.add_argument("--only", default="", help="comma-separated corpus names")
    parser.add_argument("--no-memory", action="store_true")
    parser.add_argument("--output", default=str(RESULTS))
    parser.add_argument("--readme", action="store_true",
                        help="also write the summary into README.md between its benchmark markers")
    options = parser.parse_args()
    selected = {name for name in options.only.split(",") if name}

    cases, skipped = build_cases(selected)
    target = options.target_ms / 1000
    counts = [calibrate(call, argument, target) for (_, _, _, _, call, argument) in cases]
    timings = [[] for _ in cases]
    gc.collect()
    gc.disable()
    # The cases of one corpus and direction run back to back, and each round
    # starts them at the next one in turn: whichever runs first after another
    # corpus meets the allocator in a different state (its arenas and pages
    # still shaped by the previous corpus's objects), and a fixed order would
    # hand that cost to the same implementation every round.
    groups = {}
    for index, (corpus, _, direction, _, _, _) in enumerate(cases):
        groups.setdefault((corpus, direction), []).append(index)
    try:
        for round_number in range(options.repeats):
            for members in groups.values():
                shift = round_number % len(members)
                for index in members[shift:] + members[:shift]:
                    _, _, _, _, call, argument = cases[index]
                    timings[index].append(measure(call, argument, counts[index]))
            print(f"round {round_number + 1}/{options.repeats} done", file=sys.stderr)
    finally:
        gc.enable()

    results = {}
    for (corpus, size, direction, impl, _, _), samples in zip(cases, timings):
        results[(corpus, direction, impl)] = (statistics.median(samples), min(samples), max(samples), size)

    memory = {}
    if not options.no_memory:
        for corpus, _, direction, impl, call, argument in cases:
            memory[(corpus, direction, impl)] = peak_memory(call, argument)

    report = render(results, memory, skipped, options)
    output = pathlib.Path(options.output)
    output.mkdir(parents=True, exist_ok=True)
    (output / "latest.md").write_text(report)
    chart(results, output / "ratios.png")
    if options.readme:
        update_readme(summary(results, options))
    print(report)


FLOORS = ("marshal", "pickle")
OURS = ("merlux", "merlux (str)")


def ratios(results):
    """(corpus, direction) -> (merlux / fastest peer, merlux / marshal, fastest peer name)."""
    table = {}
    for corpus, direction in sorted({(c, d) for (c, d, _) in results}):
        ours = results.get((corpus, direction, "merlux"))
        rivals = {impl: value[0] for (c, d, impl), value in results.items()
                  if c == corpus and d == direction and impl not in OURS + FLOORS}
        if ours is None or not rivals:
            continue
        best = min(rivals, key=rivals.get)
        marshal = results.get((corpus, direction, "marshal"))
        table[(corpus, direction)] = (ours[0] / rivals[best], ours[0] / marshal[0] if marshal else math.nan, best)
    return table


def render(results, memory, skipped, options):
    lines = [
        "# merlux benchmark",
        "",
        f"CPython {platform.python_version()} on {platform.machine()}, {platform.system()}; "
        f"median of {options.repeats} interleaved rounds (min-max in brackets); "
        f"peers: {', '.join(f'{k} {v}' for k, v in peers.peer_versions().items())}.",
        "ratio < 1.00 means merlux is faster than the fastest peer.",
        "",
    ]
    table = ratios(results)
    for direction in ("loads", "dumps"):
        impls = []
        for (_, d, impl) in results:
            if d == direction and impl not in impls:
                impls.append(impl)
        lines += [f"## {direction}", "",
                  "| corpus | size | " + " | ".join(impls) + " | merlux MB/s | vs fastest peer | vs marshal |",
                  "|---|---:|" + "---:|" * (len(impls) + 3)]
        corpora_names = sorted({c for (c, d, _) in results if d == direction}, key=_corpus_order(results))
        for corpus in corpora_names:
            cells = []
            size = 0
            for impl in impls:
                value = results.get((corpus, direction, impl))
                if value is None:
                    cells.append("n/a")
                    continue
                median, low, high, size = value
                cells.append(f"{format_time(median)} [{format_time(low)}-{format_time(high)}]")
            ours = results.get((corpus, direction, "merlux"))
            speed = f"{size / ours[0] / 1e6:.0f}" if ours else "n/a"
            ratio, floor, best = table.get((corpus, direction), (math.nan, math.nan, "-"))
            lines.append(f"| {corpus} | {size / 1024:.0f} KiB | " + " | ".join(cells)
                         + f" | {speed} | {ratio:.2f} ({best}) | {floor:.2f} |")
        values = [table[key][0] for key in table if key[1] == direction]
        if values:
            geomean = math.exp(sum(math.log(v) for v in values) / len(values))
            lines += ["", f"Geometric mean of merlux / fastest peer ({direction}): {geomean:.2f}; "
                      f"worst: {max(values):.2f}.", ""]
    if memory:
        lines += ["## Peak traced memory of one call (tracemalloc)", "",
                  "| corpus | direction | " + " | ".join(_memory_impls(memory)) + " |",
                  "|---|---|" + "---:|" * len(_memory_impls(memory))]
        for corpus, direction in sorted({(c, d) for (c, d, _) in memory}):
            cells = []
            for impl in _memory_impls(memory):
                value = memory.get((corpus, direction, impl))
                cells.append("n/a" if value is None else f"{value / 1024:.0f} KiB")
            lines.append(f"| {corpus} | {direction} | " + " | ".join(cells) + " |")
        lines.append("")
    if skipped:
        lines += ["## Not timed", ""]
        lines += [f"- {impl} {direction} on {corpus}: {reason[:120]}" for corpus, direction, impl, reason in skipped]
        lines.append("")
    return "\n".join(lines)


README = pathlib.Path(__file__).resolve().parents[1] / "README.md"
START, END = "<!-- benchmark:start -->", "<!-- benchmark:end -->"


def summary(results, options):
    """The compact table the README shows: merlux against the fastest peer and marshal."""
    table = ratios(results)
    lines = [
        f"CPython {platform.python_version()}, {platform.machine()}; median of {options.repeats} interleaved rounds. "
        "Ratios are merlux's time over the other's: below 1.00 merlux is faster.",
        "",
        "| corpus | loads MB/s | loads vs fastest peer | loads vs marshal | dumps MB/s | dumps vs fastest peer | dumps vs marshal |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    names = sorted({c for (c, _) in table}, key=_corpus_order(results))
    for name in names:
        cells = []
        for direction in ("loads", "dumps"):
            ours = results.get((name, direction, "merlux"))
            if ours is None or (name, direction) not in table:
                cells += ["n/a"] * 3
                continue
            ratio, floor, best = table[(name, direction)]
            cells += [f"{ours[3] / ours[0] / 1e6:.0f}", f"{ratio:.2f} ({best})", f"{floor:.2f}"]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    for direction in ("loads", "dumps"):
        values = [table[key][0] for key in table if key[1] == direction]
        if values:
            geomean = math.exp(sum(math.log(v) for v in values) / len(values))
            lines.append("")
            lines.append(f"{direction}: geometric mean {geomean:.2f} of the fastest peer's time, worst {max(values):.2f}.")
    return "\n".join(lines)


def update_readme(text):
    content = README.read_text()
    if START not in content or END not in content:
        print("README.md has no benchmark markers: not updated", file=sys.stderr)
        return
    head, rest = content.split(START, 1)
    _, tail = rest.split(END, 1)
    README.write_text(head + START + "\n" + text + "\n" + END + tail)


def _corpus_order(results):
    real = [name for name, _ in corpora.real_corpora()]
    return lambda name: (0, real.index(name)) if name in real else (1, name)


def _memory_impls(memory):
    impls = []
    for (_, _, impl) in memory:
        if impl not in impls:
            impls.append(impl)
    return impls


def chart(results, path):
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no chart", file=sys.stderr)
        return
    table = ratios(results)
    names = sorted({c for (c, _) in table}, key=_corpus_order(results))
    figure, axes = plt.subplots(figsize=(11, 0.35 * len(names) + 1.5))
    height = 0.38
    for offset, direction in ((-height / 2, "loads"), (height / 2, "dumps")):
        values = [table.get((name, direction), (math.nan,))[0] for name in names]
        axes.barh([i + offset for i in range(len(names))], values, height=height, label=direction)
    axes.axvline(1.0, color="black", linewidth=0.8)
    axes.set_yticks(range(len(names)), names)
    axes.invert_yaxis()
    axes.set_xlabel("merlux time / fastest peer's time (below 1: merlux is faster)")
    axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=110)


if __name__ == "__main__":
    main()
