#!/usr/bin/env python3
"""The open-loop section of docs/benchmark.md: Vellomat --rate against the
paced reference launcher (bench/pacer.cpp), at several asked rates of
/bin/true, the two interleaved, a few rounds each; medians of the rounds.

    rate.py VELLOMAT PACER DOCS ROUNDS

Rewrites only the "Open-loop rate" section of DOCS/benchmark.md (appends it
when there is none); the rest of the file stays as it is."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HEADING = "## Open-loop rate"
SECONDS = 4
# Workers enough that none is short of one: a launch here costs 2-3 ms
# (more on a busy machine), so R runs a second keep R x 3 ms of them busy.
CASES = [(100, 4), (500, 16), (1000, 32)]


def vellomat_round(vellomat, rate, workers):
    with tempfile.TemporaryDirectory() as folder:
        export = os.path.join(folder, "rate.json")
        subprocess.run([vellomat, "--rate", str(rate), "--duration", str(SECONDS), "--output=null",
                        "--export-json", export, "-p", str(workers), "/bin/true"],
                       check=True, stdout=subprocess.DEVNULL)
        summary = json.loads(Path(export).read_text())["batches"][0]["summary"]
    paced = summary["rate"]
    return {"runs": summary["runs"], "achieved": paced["achieved"], "late": paced["late"]["count"],
            "p50": paced["late"]["medianMicros"], "p99": paced["late"]["p99Micros"]}


def pacer_round(pacer, rate, workers):
    out = subprocess.run([pacer, str(rate), str(workers), str(rate * SECONDS), "/bin/true"],
                         check=True, capture_output=True, text=True).stdout.split()
    return {"runs": int(out[0]), "achieved": float(out[1]), "late": int(out[2]), "p50": int(out[3]),
            "p99": int(out[4])}


def medians(rounds):
    return {k: statistics.median(r[k] for r in rounds) for k in rounds[0]}


def machine():
    model = next((line.split(":", 1)[1].strip() for line in Path("/proc/cpuinfo").read_text().splitlines()
                  if line.startswith("model name")), "unknown CPU")
    return f"{os.cpu_count()} cores, {model}"


def section(rows, rounds, load_before, load_after):
    lines = [HEADING, "",
             f"Measured by `bench/run --rate-only` ({machine()}; load average {load_before} before, "
             f"{load_after} after): /bin/true due at R runs a second for {SECONDS} s, the children's output "
             f"to /dev/null. Vellomat `--rate R --duration {SECONDS}` against the paced reference launcher "
             "(`bench/pacer.cpp`: threads that take the due runs through one counter, `clock_nanosleep` to "
             "the due time, `posix_spawn`, `waitpid`), interleaved, "
             f"{rounds} rounds each; each figure is the median of the rounds. Achieved rate: the runs over "
             "the time from the batch's start to one asked interval after the last launch. Lateness: how long "
             "after its due time a run was launched, over all runs.", "",
             "| asked | workers | tool | runs | achieved | late starts (> 1 ms) | lateness p50 | lateness p99 |",
             "|---:|---:|---|---:|---:|---:|---:|---:|"]
    for (rate, workers), tools in rows:
        for name, m in tools:
            lines.append(f"| {rate}/s | {workers} | {name} | {m['runs']:.0f} | {m['achieved']:.1f}/s | {m['late']:.0f} | "
                         f"{m['p50'] / 1000:.3f} ms | {m['p99'] / 1000:.3f} ms |")
    lines.append("")
    return lines


def replace_section(text, lines):
    page = text.splitlines()
    if HEADING not in page:
        while page and not page[-1].strip():
            page.pop()
        return "\n".join(page + [""] + lines)
    start = page.index(HEADING)
    end = next((i for i in range(start + 1, len(page)) if page[i].startswith("## ")), len(page))
    after = page[end:]
    if after:
        while lines and not lines[-1].strip():
            lines.pop()
        lines += [""]
    return "\n".join(page[:start] + lines + after) + ("\n" if after else "")


def main():
    vellomat, pacer, docs, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    load_before = Path("/proc/loadavg").read_text().split()[0]
    rows = []
    for rate, workers in CASES:
        ours, reference = [], []
        for _ in range(rounds):
            ours.append(vellomat_round(vellomat, rate, workers))
            reference.append(pacer_round(pacer, rate, workers))
        rows.append(((rate, workers), [("Vellomat", medians(ours)), ("reference", medians(reference))]))
        print(rate, rows[-1][1], flush=True)
    load_after = Path("/proc/loadavg").read_text().split()[0]
    page = Path(docs) / "benchmark.md"
    text = page.read_text() if page.exists() else "# Benchmark\n"
    lines = section(rows, rounds, load_before, load_after)
    page.write_text(replace_section(text, lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
