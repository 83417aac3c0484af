"""The memory the measuring options keep per run, at up to ten million runs,
written as the "Memory per run" section of docs/benchmark.md.

    memory.py FAKE DOCS [RUNS ...]

FAKE is Vellomat built over launches that start nothing (bench/fake_launch.cpp),
so that ten million runs take seconds. Each batch runs once, one after the
other, under /usr/bin/time; its peak resident memory against that of a batch
of one run per worker gives the bytes a run costs.
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from report import built_from, machine, replace_section  # noqa: E402

HEADING = "## Memory per run"
WORKERS = [1, 4]
DEFAULT_RUNS = [1_000_000, 10_000_000]
# (label, options, export kind); the export goes to a file in a private folder.
OPTION_SETS = [
    ("no option", [], None),
    ("--stats", ["--stats"], None),
    ("--stats --export-json", ["--stats", "--export-json"], "json"),
    ("--export-csv", ["--export-csv"], "csv"),
]
# The budgets, in bytes a run, at the largest batch.
BUDGETS = {"--stats": 8, "--stats --export-json": 24}
# More than one batch, or a warm-up before it, at the largest count of runs
# in all: (label, options, parallel options, divisor of the runs per worker).
SEVERAL = [
    ("--stats --repeat 2", ["--stats", "--repeat", "2"], ["-p", "1"], 2),
    ("--stats --sweep 1,4", ["--stats", "--sweep", "1,4"], [], 5),
    ("--stats --warmup 100000", ["--stats", "--warmup", "100000"], ["-p", "1"], 1),
]


def peak(fake, args, folder):
    """Peak resident KiB, seconds and exit status of one whole process."""
    figures = Path(folder) / "time"
    command = ["/usr/bin/time", "-o", str(figures), "-f", "%x %e %M", fake, *args, "/bin/true"]
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    status, seconds, kib = figures.read_text().split()[-3:]
    return int(kib), float(seconds), int(status)


# What costs what, read from src/vellomat/runs.cpp, src/format/export.cpp and src/vellomat/Vellomat.cpp
# and checked with valgrind's massif at a million runs.
EXPLANATION = [
    "What a run costs, and why:",
    "",
    "- 8 bytes, its time. During the batch it sits in its worker's blocks of 65534 times (512 KiB",
    "  with the allocator's header, whole pages); after the batch, in the batch's one sorted vector,",
    "  into which the blocks are copied one at a time, each freed once copied. At that moment one",
    "  block is held twice: a constant of 512 KiB, which puts `--stats` at 10^7 runs a little above",
    "  8 bytes a run by the formula above (by 0.05 at most), while one more run costs 8.",
    "- With `--export-json` or `--export-csv`, also its packed record: a byte of flags, then the start",
    "  step, time, status, user and system time and peak memory, 7 bits to a byte: 12 bytes for values",
    "  like these, in blocks of 1 MiB. Both exports are written from these records, 64 KiB at a time,",
    "  so the 1.8 GB JSON file adds nothing per run.",
    "- Nothing else: the report and the exports read the sorted vector and the records where they are.",
    "",
    "Beyond one batch, what more a run costs is a copy where a line needs all runs together:",
    "",
    "- `--repeat` with `--stats` prints a report over all batches: their times merged into one more",
    "  vector, 8 bytes a run, and growing it batch by batch reallocates, with std::inplace_merge's",
    "  buffer besides. Without `--stats`, and with `--fail-on-error` alone, nothing is merged unless",
    "  its line is printed.",
    "- A sweep's table sums up each row's repeats: one row's times are copied while it is summed.",
    "- glibc would raise its threshold for giving a large block a mapping of its own to the largest",
    "  block freed so far, and a later batch's blocks would then stay resident while copied; the",
    "  tool fixes the threshold at 128 KiB at start-up (mallopt), so a warm-up or an earlier batch",
    "  costs nothing later.",
]


def measure(fake, options, export, workers, per_worker, folder):
    """Peak resident KiB, seconds, exit status and export size in bytes of one batch."""
    args = list(options)
    path = None
    if export is not None:
        path = Path(folder) / f"runs.{export}"
        args.append(str(path))
    kib, seconds, status = peak(fake, args + ["-p", str(workers), "-q", str(per_worker)], folder)
    size = None
    if path is not None and path.exists():
        size = path.stat().st_size
        path.unlink()
    return kib, seconds, status, size


def measure_several(fake, total):
    """[(label, command options, runs, kib, seconds, status)], and the baseline KiB of one --stats run."""
    rows = []
    with tempfile.TemporaryDirectory(prefix="vellomat-memory-") as folder:
        base_kib = peak(fake, ["--stats", "-p", "1", "-q", "1"], folder)[0]
        for label, options, parallel, divisor in SEVERAL:
            args = options + parallel + ["-q", str(total // divisor)]
            kib, seconds, status = peak(fake, args, folder)
            rows.append((label, " ".join(args), total, kib, seconds, status))
            print(f"{' '.join(args):50}: {kib:>8} KiB, {seconds:6.2f} s, status {status}", flush=True)
    return rows, base_kib


def measure_all(fake, totals):
    """{(label, workers): [(runs, kib, seconds, status, size), ...]}, baseline first."""
    rows = {}
    with tempfile.TemporaryDirectory(prefix="vellomat-memory-") as folder:
        for label, options, export in OPTION_SETS:
            for workers in WORKERS:
                # One run per worker: as near to no runs as a batch can be.
                counts = [1] + [total // workers for total in totals]
                for per_worker in counts:
                    kib, seconds, status, size = measure(fake, options, export, workers, per_worker, folder)
                    rows.setdefault((label, workers), []).append((workers * per_worker, kib, seconds, status, size))
                    print(f"{label:24} -p {workers} -q {per_worker:>9}: {kib:>8} KiB, {seconds:6.2f} s, "
                          f"status {status}" + (f", export {size} bytes" if size is not None else ""), flush=True)
    return rows


def several_lines(several, base_kib):
    """The figures beyond one batch, which the budgets do not cover."""
    lines = [
        "",
        "More than one batch, or a warm-up first (same baseline, `--stats -p 1 -q 1`; runs counted over",
        "all measured batches):",
        "",
        "| command | runs | peak | bytes per run | time |",
        "|---|---:|---:|---:|---:|",
    ]
    for _, args, runs, kib, seconds, status in several:
        note = "" if status == 0 else f" (status {status})"
        lines.append(f"| `{args}` | {runs:,} | {kib / 1024:.1f} MiB | {(kib - base_kib) * 1024 / runs:.2f} | "
                     f"{seconds:.2f} s{note} |")
    return lines


def section(rows, totals):
    largest = max(totals)
    lines = [
        HEADING,
        "",
        f"Measured by `bench/run --memory` on {time.strftime('%Y-%m-%d')}: {machine()};",
        f"Vellomat built from {built_from()}.",
        "",
        "The program measured is Vellomat over a platform layer whose launches start nothing and succeed",
        "at once (`bench/fake_launch.cpp`, target `vellomat_fake_launch`), so that ten million runs take",
        "seconds. Its clock steps 0.8 to 1.4 ms a reading and its children report 0.3 to 0.55 ms of user",
        "time, 0.8 to 1.2 ms of system time and about 1.4 MiB: the recorded values take as many bytes as",
        "those of real launches of /bin/true here. Every batch ran once, alone, with its output thrown",
        "away, under `/usr/bin/time`; peak is its maximum resident set size.",
        "",
        "Bytes per run = (peak(N) − peak(baseline)) / (N − baseline runs), where the baseline is the same",
        "command with one run per worker (`-q 1`; `-q 0` is not a batch). The slope, on the largest",
        "batch's row, is (peak − peak of the batch before) / (runs − runs of the batch before): what one",
        "more run costs, free of any constant.",
        "",
        "| options | workers | runs | peak | bytes per run | slope | export file | time |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    verdicts = []
    for label, _, _ in OPTION_SETS:
        for workers in WORKERS:
            series = rows[(label, workers)]
            base_runs, base_kib = series[0][0], series[0][1]
            for i, (runs, kib, seconds, status, size) in enumerate(series):
                per_run = "" if i == 0 else f"{(kib - base_kib) * 1024 / (runs - base_runs):.2f}"
                slope = ""
                if i == len(series) - 1 and len(series) > 2:
                    before_runs, before_kib = series[i - 1][0], series[i - 1][1]
                    slope = f"{(kib - before_kib) * 1024 / (runs - before_runs):.2f}"
                note = "" if status == 0 else f" (status {status})"
                export = "" if size is None else f"{size / 1e6:.1f} MB"
                lines.append(f"| {label} | {workers} | {runs:,} | {kib / 1024:.1f} MiB | {per_run} | {slope} | "
                             f"{export} | {seconds:.2f} s{note} |")
            if label in BUDGETS:
                runs, kib = series[-1][0], series[-1][1]
                value = (kib - base_kib) * 1024 / (runs - base_runs)
                before_runs, before_kib = series[-2][0], series[-2][1]
                slope = (kib - before_kib) * 1024 / (runs - before_runs)
                verdicts.append((label, workers, value, slope, BUDGETS[label]))
    lines += ["", f"Budgets at {largest:,} runs, one batch:", ""]
    for label, workers, value, slope, budget in verdicts:
        held = "held" if value <= budget else "**not held**"
        lines.append(f"- `{label}`, {workers} worker{'s' if workers > 1 else ''}: {value:.2f} bytes a run "
                     f"against at most {budget}: {held}; one more run costs {slope:.2f}.")
    lines += [""] + EXPLANATION
    return lines


def main():
    fake, docs = sys.argv[1:3]
    totals = [int(n) for n in sys.argv[3:]] or DEFAULT_RUNS
    rows = measure_all(fake, totals)
    several, base_kib = measure_several(fake, max(totals))
    page = Path(docs) / "benchmark.md"
    text = page.read_text() if page.exists() else "# Benchmark\n"
    lines = section(rows, totals) + several_lines(several, base_kib) + [""]
    page.write_text(replace_section(text, lines, HEADING))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
