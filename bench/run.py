"""The merlux benchmark: loads and dumps against every peer, on every corpus.

    python bench/run.py [--repeats N] [--target-ms MS] [--only NAME,...] [--modes off,on]

All implementations are timed interleaved inside this one process, round after
round, so that drift of the machine hits them alike. Each measurement runs an
inner loop calibrated to about --target-ms; the median over the rounds is
reported with its min-max spread. Every round times each case in two modes:

- off: the garbage collector is disabled, and each result is dropped as soon
  as the call returns: the cost of the call alone.
- on: the collector runs as in a program, and the last RING results stay
  alive (a ring that drops the oldest), so the collections that the calls'
  allocations make due run inside the timed loop, and they find the kept
  results to traverse. The benchmark's own data (corpora, prepared
  arguments) is frozen out of the collector's view (gc.freeze), so a
  collection costs what the calls made, not what the harness holds.

Writes bench/results/<major.minor>.md (tables) and
bench/results/ratios-<major.minor>.png (chart) for the running interpreter,
and with --readme its rows of the summary in README.md.
"""

import argparse
import collections
import dataclasses
import functools
import gc
import itertools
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


RING = 4  # results kept alive in the collector-on mode
MODES = ("off", "on")
MODE_TITLES = {"off": "collector off", "on": f"collector on, last {RING} results kept"}


@dataclasses.dataclass
class Case:
    corpus: str
    size: int
    direction: str
    impl: str
    call: object
    argument: object
    # For a unique-keys corpus: one distinct argument per call. The collector-
    # off and -on measurements take separate stretches of it, and the ring is
    # filled from its last RING texts, so no text reaches an implementation
    # twice in one round.
    pool: list | None = None
    variants: corpora.UniqueKeys | None = None  # what the pool's texts are made from
    count: int = 0

    def arguments(self, mode, count):
        """The arguments of one measurement of `count` calls, made before timing."""
        if self.pool is None:
            return itertools.repeat(self.argument, count)
        half = (len(self.pool) - RING) // 2
        start = 0 if mode == "off" else half
        return self.pool[start:start + count]

    def fillers(self):
        return [self.argument] * RING if self.pool is None else self.pool[-RING:]


def calibrate(case, target):
    """Inner-loop count so that one measurement takes about `target` seconds."""
    count = 1
    while True:
        arguments = (itertools.repeat(case.argument, count) if case.pool is None
                     else list(itertools.islice(itertools.cycle(case.pool), count)))
        call = case.call
        start = time.perf_counter()
        for argument in arguments:
            call(argument)
        elapsed = time.perf_counter() - start
        if elapsed >= target / 4 or count >= 1 << 20:
            return max(1, int(count * target / max(elapsed, 1e-9)))
        count *= 4


def measure_off(call, arguments, count):
    start = time.perf_counter()
    for argument in arguments:
        call(argument)
    return (time.perf_counter() - start) / count


def measure_on(call, arguments, count, keep):
    start = time.perf_counter()
    for argument in arguments:
        keep(call(argument))
    return (time.perf_counter() - start) / count


def check_loads(call, argument, expected):
    try:
        ok = exact(call(argument)) == expected
    except Exception as error:  # a peer that cannot read a corpus is not timed on it
        return f"{type(error).__name__}: {error}"
    return None if ok else "result differs from json.loads"


def check_dumps(call, value, expected):
    try:
        ok = exact(json.loads(call(value))) == expected
    except Exception as error:
        return f"{type(error).__name__}: {error}"
    return None if ok else "output does not read back as the same value"


def build_cases(selected):
    """Every (corpus, direction, implementation) that gives the right result."""
    cases = []
    skipped = []
    decoders = peers.decoders()
    encoders = peers.encoders()
    fixed = corpora.all_corpora()
    for name, data in fixed:
        if selected and name not in selected:
            continue
        reference = json.loads(data)
        expected = exact(reference)
        text = data.decode()
        loads = dict(decoders)
        loads["merlux (str)"] = merlux.loads
        for impl, call in loads.items():
            argument = text if impl == "merlux (str)" else data
            if reason := check_loads(call, argument, expected):
                skipped.append((name, "loads", impl, reason))
            else:
                cases.append(Case(name, len(data), "loads", impl, call, argument))
        for impl, call in peers.FLOOR_LOADS.items():
            cases.append(Case(name, len(data), "loads", impl, call, peers.FLOOR_DUMPS[impl](reference)))
        for impl, call in encoders.items():
            if reason := check_dumps(call, reference, expected):
                skipped.append((name, "dumps", impl, reason))
            else:
                cases.append(Case(name, len(data), "dumps", impl, call, reference))
        for impl, call in peers.FLOOR_DUMPS.items():
            cases.append(Case(name, len(data), "dumps", impl, call, reference))
    # The unique-keys variants are timed on loads only: building keys is the
    # cost they expose, and an encoder is handed its keys ready-made. Their
    # pools start small for calibration and are sized to the counts after.
    # merlux (str) is left out (it would need a second pool of str texts);
    # marshal and pickle keep one argument, as they remember nothing between
    # calls.
    for name, variants in corpora.unique_key_corpora(fixed):
        if selected and name not in selected:
            continue
        first = variants.text(0)
        expected = exact(json.loads(first))
        pool = [first] + [variants.text(index) for index in range(1, 2 * RING)]
        for impl, call in decoders.items():
            if reason := check_loads(call, first, expected):
                skipped.append((name, "loads", impl, reason))
            else:
                cases.append(Case(name, len(first), "loads", impl, call, first, pool, variants))
        for impl, call in peers.FLOOR_LOADS.items():
            floor_data = peers.FLOOR_DUMPS[impl](json.loads(first))
            cases.append(Case(name, len(first), "loads", impl, call, floor_data))
    return cases, skipped


def fill_pools(cases, budget_bytes):
    """Give every unique-keys corpus a pool of distinct texts that covers its
    calibrated counts in both modes, within `budget_bytes` per corpus; where
    the budget cannot cover a count, that count is cut to what it can.
    Returns (corpus, calls per measurement, calls wanted) for every corpus so cut."""
    shortened = []
    by_corpus = {}
    for case in cases:
        if case.pool is not None:
            by_corpus.setdefault(case.corpus, []).append(case)
    for corpus, members in by_corpus.items():
        wanted = max(case.count for case in members)
        size = members[0].size
        texts = min(2 * wanted + RING, max(2 + RING, budget_bytes // size))
        per_mode = (texts - RING) // 2
        if per_mode < wanted:
            shortened.append((corpus, per_mode, wanted))
        pool = [members[0].variants.text(index) for index in range(texts)]
        for case in members:
            case.pool = pool
            case.argument = pool[0]
            case.count = min(case.count, per_mode)
    return shortened


def run_rounds(cases, groups, modes, repeats):
    """timings[mode][index]: one per-call time per round for each case."""
    timings = {mode: [[] for _ in cases] for mode in modes}
    ring = collections.deque(maxlen=RING)
    keep = ring.append
    gc.collect()
    gc.freeze()
    gc.disable()
    try:
        for round_number in range(repeats):
            for mode in modes:
                if mode == "on":
                    gc.enable()
                for members in groups.values():
                    # The cases of one corpus and direction run back to back,
                    # and each round starts them at the next one in turn:
                    # whichever runs first after another corpus meets the
                    # allocator in a different state (its arenas and pages
                    # still shaped by the previous corpus's objects), and a
                    # fixed order would hand that cost to the same
                    # implementation every round.
                    shift = round_number % len(members)
                    order = members[shift:] + members[:shift]
                    if mode == "on":
                        # Untimed: the ring starts full of this corpus's
                        # results, so every timed call drops one as a program
                        # would, whatever count the measurement has.
                        first = cases[order[0]]
                        for argument in first.fillers():
                            keep(first.call(argument))
                    for index in order:
                        case = cases[index]
                        arguments = case.arguments(mode, case.count)
                        if mode == "off":
                            sample = measure_off(case.call, arguments, case.count)
                        else:
                            sample = measure_on(case.call, arguments, case.count, keep)
                        timings[mode][index].append(sample)
                ring.clear()
                gc.disable()
            print(f"round {round_number + 1}/{repeats} done", file=sys.stderr)
    finally:
        ring.clear()
        gc.unfreeze()
        gc.enable()
    return timings


def main():
    sys.setrecursionlimit(20_000)  # the result checks walk the deep-nesting corpus
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--target-ms", type=float, default=20.0)
    parser.add_argument("--only", default="", help="comma-separated corpus names")
    parser.add_argument("--modes", default="off,on", help="collector modes to time: off, on or both")
    parser.add_argument("--pool-mb", type=float, default=32.0,
                        help="memory for the distinct texts of each unique-keys corpus")
    parser.add_argument("--no-memory", action="store_true")
    parser.add_argument("--output", default=str(RESULTS))
    parser.add_argument("--readme", action="store_true",
                        help="also write this interpreter's rows of the summary into README.md")
    options = parser.parse_args()
    selected = {name for name in options.only.split(",") if name}
    unknown = selected - set(corpora.names())
    if unknown:
        parser.error(f"unknown corpus names: {', '.join(sorted(unknown))}")
    modes = [mode for mode in MODES if mode in options.modes.split(",")]
    if not modes:
        parser.error("--modes takes off, on or off,on")

    began = time.perf_counter()
    cases, skipped = build_cases(selected)
    target = options.target_ms / 1000
    for case in cases:
        case.count = calibrate(case, target)
    shortened = fill_pools(cases, int(options.pool_mb * 2**20))
    groups = {}
    for index, case in enumerate(cases):
        groups.setdefault((case.corpus, case.direction), []).append(index)
    prepared = time.perf_counter()
    timings = run_rounds(cases, groups, modes, options.repeats)
    timed = time.perf_counter()

    results = {mode: {} for mode in modes}
    for mode in modes:
        for case, samples in zip(cases, timings[mode]):
            results[mode][(case.corpus, case.direction, case.impl)] = (
                statistics.median(samples), min(samples), max(samples), case.size)

    memory = {}
    if not options.no_memory:
        gc.collect()
        gc.disable()
        try:
            for case in cases:
                memory[(case.corpus, case.direction, case.impl)] = peak_memory(case.call, case.argument)
        finally:
            gc.enable()
    finished = time.perf_counter()
    print(f"set-up {prepared - began:.0f} s, timing {timed - prepared:.0f} s, "
          f"memory {finished - timed:.0f} s", file=sys.stderr)

    report = render(results, memory, skipped, shortened, options)
    output = pathlib.Path(options.output)
    output.mkdir(parents=True, exist_ok=True)
    (output / f"{version()}.md").write_text(report)
    chart(results, output / f"ratios-{version()}.png")
    if options.readme:
        update_readme(summary_rows(results, options))
    print(report)


def version():
    return "%d.%d" % sys.version_info[:2]


def peak_memory(call, argument):
    # The caller collects once and keeps the collector off: a collection per
    # call would walk the whole heap of prepared corpora every time.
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


def geomean_and_worst(table, direction):
    """(geometric mean, worst ratio, corpus of the worst) of merlux / fastest peer."""
    values = {corpus: value[0] for (corpus, d), value in table.items() if d == direction}
    if not values:
        return None
    geomean = math.exp(sum(math.log(v) for v in values.values()) / len(values))
    worst = max(values, key=values.get)
    return geomean, values[worst], worst


def render(results, memory, skipped, shortened, options):
    lines = [
        f"# merlux benchmark, CPython {platform.python_version()}",
        "",
        f"CPython {platform.python_version()} on {platform.machine()}, {platform.system()}; "
        f"median of {options.repeats} interleaved rounds of about {options.target_ms:g} ms per measurement "
        f"(min-max in brackets); peers: {', '.join(f'{k} {v}' for k, v in peers.peer_versions().items())}.",
        "ratio < 1.00 means merlux is faster than the fastest peer.",
        "",
        "Collector off: the garbage collector is disabled and each result is dropped as soon as the call "
        f"returns. Collector on: it runs, the last {RING} results of the calls stay alive, and the "
        "collections that the calls make due are paid inside the timing (the benchmark's own data is "
        "frozen out of the collector's view).",
        "",
        "A `/unique-keys` corpus is its key-heavy original with a distinct counter appended to every key "
        "occurrence, and a distinct text for every call of a measurement: no key cache can help. "
        "It is timed on loads only; marshal and pickle read one argument there, as they keep nothing "
        "between calls.",
        "",
    ]
    for mode, by_case in results.items():
        lines += [f"## {MODE_TITLES[mode].capitalize()}", ""]
        table = ratios(by_case)
        for direction in ("loads", "dumps"):
            impls = []
            for (_, d, impl) in by_case:
                if d == direction and impl not in impls:
                    impls.append(impl)
            lines += [f"### {direction} ({MODE_TITLES[mode]})", "",
                      "| corpus | size | " + " | ".join(impls) + " | merlux MB/s | vs fastest peer | vs marshal |",
                      "|---|---:|" + "---:|" * (len(impls) + 3)]
            names = sorted({c for (c, d, _) in by_case if d == direction}, key=_corpus_order(by_case))
            for corpus in names:
                cells = []
                size = 0
                for impl in impls:
                    value = by_case.get((corpus, direction, impl))
                    if value is None:
                        cells.append("n/a")
                        continue
                    median, low, high, size = value
                    cells.append(f"{format_time(median)} [{format_time(low)}-{format_time(high)}]")
                ours = by_case.get((corpus, direction, "merlux"))
                speed = f"{size / ours[0] / 1e6:.0f}" if ours else "n/a"
                ratio, floor, best = table.get((corpus, direction), (math.nan, math.nan, "-"))
                lines.append(f"| {corpus} | {size / 1024:.0f} KiB | " + " | ".join(cells)
                             + f" | {speed} | {ratio:.2f} ({best}) | {floor:.2f} |")
            if found := geomean_and_worst(table, direction):
                geomean, worst, corpus = found
                lines += ["", f"Geometric mean of merlux / fastest peer ({direction}, {MODE_TITLES[mode]}): "
                          f"{geomean:.2f}; worst: {worst:.2f} ({corpus}).", ""]
    if shortened:
        lines += ["## Shortened measurements", ""]
        lines += [f"- {corpus}: {calls} calls per measurement instead of up to {wanted}, "
                  f"to keep its distinct texts within --pool-mb {options.pool_mb:g}"
                  for corpus, calls, wanted in shortened]
        lines.append("")
    if memory:
        impls = _memory_impls(memory)
        lines += ["## Peak traced memory of one call (tracemalloc)", "",
                  "| corpus | direction | " + " | ".join(impls) + " |",
                  "|---|---|" + "---:|" * len(impls)]
        for corpus, direction in sorted({(c, d) for (c, d, _) in memory}):
            cells = []
            for impl in impls:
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
SUMMARY_HEADER = [
    "| CPython | collector | loads: geometric mean | loads: worst | dumps: geometric mean | dumps: worst | rounds | tables |",
    "|---|---|---:|---|---:|---|---:|---|",
]


def summary_rows(results, options):
    """This interpreter's rows of the README summary, one per mode."""
    rows = []
    for mode, by_case in results.items():
        table = ratios(by_case)
        cells = []
        for direction in ("loads", "dumps"):
            if found := geomean_and_worst(table, direction):
                geomean, worst, corpus = found
                cells += [f"{geomean:.2f}", f"{worst:.2f} ({corpus})"]
            else:
                cells += ["n/a", "n/a"]
        rows.append(f"| {platform.python_version()} | {mode} | " + " | ".join(cells)
                    + f" | {options.repeats} | [{version()}](bench/results/{version()}.md) |")
    return rows


def update_readme(rows):
    """Replace this interpreter's rows of the README summary, keeping the others'."""
    content = README.read_text()
    if START not in content or END not in content:
        print("README.md has no benchmark markers: not updated", file=sys.stderr)
        return
    head, rest = content.split(START, 1)
    block, tail = rest.split(END, 1)

    def key(row):
        cells = [cell.strip() for cell in row.strip("|").split("|")]
        numbers = tuple(int(part) for part in cells[0].split(".")[:2])
        return numbers, MODES.index(cells[1]) if cells[1] in MODES else len(MODES)

    mine = key(rows[0])[0]
    kept = [line for line in block.splitlines()
            if line.startswith("| 3.") and key(line)[0] != mine]
    table = sorted(kept + rows, key=key)
    README.write_text(head + START + "\n" + "\n".join(SUMMARY_HEADER + table) + "\n" + END + tail)


@functools.cache
def _names():
    return corpora.names()


def _corpus_order(results):
    """Real corpora, synthetic ones, then the unique-keys variants."""
    names = _names()
    return lambda name: (names.index(name), name) if name in names else (len(names), name)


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
    modes = list(results)
    names = sorted({c for by_case in results.values() for (c, _) in ratios(by_case)},
                   key=_corpus_order(next(iter(results.values()))))
    figure, all_axes = plt.subplots(1, len(modes), figsize=(7 * len(modes), 0.3 * len(names) + 1.8),
                                    sharex=True, sharey=True, squeeze=False)
    height = 0.38
    for axes, mode in zip(all_axes[0], modes):
        table = ratios(results[mode])
        for offset, direction in ((-height / 2, "loads"), (height / 2, "dumps")):
            values = [table.get((name, direction), (math.nan,))[0] for name in names]
            axes.barh([i + offset for i in range(len(names))], values, height=height, label=direction)
        axes.axvline(1.0, color="black", linewidth=0.8)
        axes.set_yticks(range(len(names)), names)
        axes.set_title(f"CPython {platform.python_version()}, {MODE_TITLES[mode]}")
        axes.set_xlabel("merlux time / fastest peer's time (below 1: merlux is faster)")
        axes.legend()
    all_axes[0][0].invert_yaxis()
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


if __name__ == "__main__":
    main()
