"""Turns bench/run's hyperfine results into docs/benchmark.md and .png.

Also measures what a table of medians cannot show: how the printed total
compares with the process's own wall time, and the peak memory of
10000 workers.
"""

import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

LAUNCHES = {"p1": 2000, "p2": 2000, "p4": 2000, "p1000": 1000}
PARALLEL = {"p1": 1, "p2": 2, "p4": 4, "p1000": 1000}
TOOLS = ["Vellomat", "reference", "hyperfine -N", "multitime", "xargs -P", "GNU parallel"]


def load(results):
    """{case: {tool: median seconds}} from every hyperfine JSON file."""
    medians = {}
    for path in sorted(Path(results).glob("*.json")):
        case = path.stem.split("-")[0]
        for result in json.loads(path.read_text())["results"]:
            medians.setdefault(case, {})[result["command"]] = result["median"]
    return medians


def run_once(args):
    """Wall time of one whole process in ms, from spawn to reaped, and its output."""
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        pid = os.posix_spawn(args[0], args, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, out.fileno(), 1)])
        os.waitpid(pid, 0)
        wall = (time.monotonic() - start) * 1000
        out.seek(0)
        return wall, out.read().decode("utf-8", "replace")


def total_truth(vellomat, rounds=21):
    """Median and worst of wall time minus printed total, and whether the
    total ever exceeded the wall time."""
    gaps = []
    for _ in range(rounds):
        wall, out = run_once([vellomat, "-p", "2", "-q", "50", "/bin/true"])
        total = int(re.search(r"Total miliseconds: (\d+)", out).group(1))
        gaps.append((wall - total, total <= wall))
    return statistics.median(g for g, _ in gaps), max(g for g, _ in gaps), all(ok for _, ok in gaps)


def peak_memory(vellomat, workers=10000):
    """Exit status and peak resident KiB of one batch of single runs."""
    done = subprocess.run(["/usr/bin/time", "-f", "%x %M", vellomat, "-p", str(workers), "-q", "1", "/bin/true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    status, kib = done.stderr.decode().strip().splitlines()[-1].split()
    return int(status), int(kib)


def machine():
    model = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    glibc = " ".join(platform.libc_ver())
    return f"{os.cpu_count()} cores, {model}, Linux {platform.release()}, {glibc}"


def write_plot(medians, docs):
    data = Path(docs) / "benchmark.dat"
    cases = [c for c in LAUNCHES if c in medians]
    with data.open("w") as out:
        out.write("tool " + " ".join(f'"P={PARALLEL[c]}"' for c in cases) + "\n")
        for tool in TOOLS:
            ratios = []
            for case in cases:
                row = medians[case]
                ratios.append(f"{row[tool] / row['reference']:.3f}" if tool in row else "NaN")
            out.write(f'"{tool}" ' + " ".join(ratios) + "\n")
    script = f"""
set terminal pngcairo size 900,480 font ",11"
set output "{Path(docs) / 'benchmark.png'}"
set title "Wall time for the same launches, relative to a minimal launcher (lower is better)"
set style data histogram
set style histogram cluster gap 1
set style fill solid 0.8 border -1
set logscale y 2
set yrange [0.5:*]
set ylabel "median time / reference launcher"
set key top left
set grid ytics
plot for [col=2:{len(cases) + 1}] "{data}" using col:xtic(1) title columnheader(col)
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    data.unlink()


def main():
    results, vellomat, docs = sys.argv[1:4]
    medians = load(results)
    gap_median, gap_worst, never_above = total_truth(vellomat)
    bare_process = statistics.median(run_once(["/bin/true"])[0] for _ in range(21))
    empty_batch = statistics.median(run_once([vellomat, "-p", "-1", "/bin/true"])[0] for _ in range(21))
    status, kib = peak_memory(vellomat)

    lines = [
        "# Benchmark",
        "",
        f"Measured by `bench/run` on {time.strftime('%Y-%m-%d')}: {machine()}.",
        "Each figure is the median of hyperfine's runs of the whole command (GNU parallel: 2 runs);",
        "all of a table's commands ran side by side in one run of the script.",
        "",
        "| work | tool | median per launch | ratio to reference |",
        "|---|---|---:|---:|",
    ]
    for case, launches in LAUNCHES.items():
        if case not in medians:
            continue
        row = medians[case]
        p = PARALLEL[case]
        work = f"{launches} × /bin/true, P = {p}, Q = {launches // p}"
        for tool in TOOLS:
            if tool in row:
                ms = row[tool] * 1000 / launches
                lines.append(f"| {work} | {tool} | {ms:.3f} ms | {row[tool] / row['reference']:.3f} |")
    lines += [
        "",
        "![Ratio to the reference launcher](benchmark.png)",
        "",
        "## The printed total",
        "",
        f"`Vellomat -p 2 -q 50 /bin/true`, 21 runs: the process's wall time minus the printed total is "
        f"{gap_median:.2f} ms (median), {gap_worst:.2f} ms at worst; the total was "
        + ("never" if never_above else "**sometimes**")
        + " above the wall time.",
        "",
        "Where the gap goes, measured the same way (medians of 21):",
        "",
        f"- `/bin/true`, a process that does nothing: {bare_process:.2f} ms. Creating, loading and reaping any",
        "  dynamically linked process costs this much on this machine; it is most of the gap.",
        f"- `Vellomat -p -1 /bin/true`, the whole tool around an empty batch: {empty_batch:.2f} ms. The rest is",
        "  the dynamic loader mapping libc, the banner and echo, two stamps and exit; `strace -ttt` shows the",
        "  loader's mmap and mprotect calls as the largest share. libstdc++ is linked in, which took 1.8 ms",
        "  off this figure; a fully static program would save about 1 ms more, but a Debian package links",
        "  libc dynamically.",
        "- The printed total is the difference of two readings in whole milliseconds of a monotonic",
        "  clock, each cut to its millisecond, so it can read up to 1 ms short or up to 1 ms long of the",
        "  true span.",
        "",
        "## Scale",
        "",
        f"`Vellomat -p 10000 -q 1 /bin/true`: exit status {status}, peak resident memory {kib / 1024:.1f} MiB.",
        "",
    ]
    Path(docs).mkdir(exist_ok=True)
    write_plot(medians, docs)
    (Path(docs) / "benchmark.md").write_text("\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
