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


def measure(fake, options, export, workers, per_worker, folder):
    """Peak resident KiB, seconds, exit status and export size in bytes of one batch."""
    args = list(options)
    path = None
    if export is not None:
        path = Path(folder) / f"runs.{export}"
        args.append(str(path))
    figures = Path(folder) / "time"
    command = ["/usr/bin/time", "-o", str(figures), "-f", "%x %e %M", fake, *args,
               "-p", str(workers), "-q", str(per_worker), "/bin/true"]
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    status, seconds, kib = figures.read_text().split()[-3:]
    size = None
    if path is not None and path.exists():
        size = path.stat().st_size
        path.unlink()
    return int(kib), float(seconds), int(status), size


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
                verdicts.append((label, workers, value, BUDGETS[label]))
    lines += ["", f"Budgets at {largest:,} runs:", ""]
    for label, workers, value, budget in verdicts:
        held = "held" if value <= budget else "**not held**"
        lines.append(f"- `{label}`, {workers} worker{'s' if workers > 1 else ''}: {value:.2f} bytes a run "
                     f"against at most {budget}: {held}.")
    lines.append("")
    return lines


def main():
    fake, docs = sys.argv[1:3]
    totals = [int(n) for n in sys.argv[3:]] or DEFAULT_RUNS
    rows = measure_all(fake, totals)
    page = Path(docs) / "benchmark.md"
    text = page.read_text() if page.exists() else "# Benchmark\n"
    lines = section(rows, totals)
    page.write_text(replace_section(text, lines, HEADING))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
