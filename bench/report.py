"""Turns bench/run's hyperfine results into docs/benchmark.md and .png.

Also measures what a table of medians cannot show: how the printed total
compares with the process's own wall time, the peak memory of 10000
workers, and the cost of --stats timed with the two commands interleaved.

    report.py RESULTS VELLOMAT DOCS STATS-RESULTS RUNS     the whole file
    report.py --stats-only STATS-RESULTS VELLOMAT DOCS RUNS
        only the "Cost of --stats" section; the rest of the file stays as it is

The whole file keeps the "Memory per run" section that bench/memory.py wrote.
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
STATS_CONFIGS = [(1, 2000), (2, 1000), (1000, 1)]
STATS_TARGET = 1.01
STATS_HEADING = "## Cost of --stats"
MEMORY_HEADING = "## Memory per run"
MEMORY_WORKERS = 10000
MEMORY_ROUNDS = 2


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


def peak_memory(vellomat, workers=MEMORY_WORKERS, options=()):
    """Exit status and peak resident KiB of one batch of single runs."""
    done = subprocess.run(["/usr/bin/time", "-f", "%x %M", vellomat, *options, "-p", str(workers), "-q", "1", "/bin/true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    status, kib = done.stderr.decode().strip().splitlines()[-1].split()
    return int(status), int(kib)


def wall_quiet(args):
    """Wall time of one whole process in ms, its output thrown away as hyperfine does."""
    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        pid = os.posix_spawn(args[0], args, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, null.fileno(), 1), (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, status = os.waitpid(pid, 0)
        wall = (time.monotonic() - start) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(args)} ended with status {os.waitstatus_to_exitcode(status)}")
    return wall


def interleaved(vellomat, p, q, pairs):
    """Runs the batch without and with --stats in turns, pairs times each after one
    untimed pair, swapping which goes first every round so that neither always
    follows the other. Returns the two lists of wall times in ms."""
    plain = [vellomat, "-p", str(p), "-q", str(q), "/bin/true"]
    stats = [vellomat, "--stats", "-p", str(p), "-q", str(q), "/bin/true"]
    wall_quiet(plain), wall_quiet(stats)
    plain_ms, stats_ms = [], []
    for i in range(pairs):
        if i % 2 == 0:
            plain_ms.append(wall_quiet(plain))
            stats_ms.append(wall_quiet(stats))
        else:
            stats_ms.append(wall_quiet(stats))
            plain_ms.append(wall_quiet(plain))
    return plain_ms, stats_ms


def load_stats(results):
    """{(p, q): {"plain": median ms, "stats": median ms}} from bench/run's hyperfine files."""
    medians = {}
    for p, q in STATS_CONFIGS:
        path = Path(results) / f"p{p}-q{q}.json"
        if path.exists():
            medians[(p, q)] = {r["command"]: r["median"] * 1000 for r in json.loads(path.read_text())["results"]}
    return medians


def built_from():
    """The commit the measured binary was built from, and whether the sources differed from it."""
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                check=True).stdout.strip()
        changed = subprocess.run(["git", "status", "--porcelain", "--", "src", "CMakeLists.txt"],
                                 capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "sources outside git"
    return f"commit {commit}" + (" with uncommitted changes to src/ or CMakeLists.txt" if changed else "")


def stats_section(results, vellomat, runs, command):
    """The "Cost of --stats" section: hyperfine's medians from bench/run, an
    interleaved measurement and the peak memory, measured now."""
    started = Path(results) / "loadavg"
    load_before = float(started.read_text().split()[0]) if started.exists() else os.getloadavg()[0]
    source = Path(results) / "built-from"
    built = source.read_text().strip() if source.exists() else built_from()
    hyperfine = load_stats(results)
    loop = {}
    for p, q in STATS_CONFIGS:
        plain_ms, stats_ms = interleaved(vellomat, p, q, runs)
        paired = statistics.median(s / b for s, b in zip(stats_ms, plain_ms))
        loop[(p, q)] = (statistics.median(plain_ms), statistics.median(stats_ms), paired,
                        min(s / b for s, b in zip(stats_ms, plain_ms)), max(s / b for s, b in zip(stats_ms, plain_ms)))
    memory = {"plain": [], "stats": []}
    for _ in range(MEMORY_ROUNDS):
        memory["plain"].append(peak_memory(vellomat))
        memory["stats"].append(peak_memory(vellomat, options=["--stats"]))

    lines = [
        STATS_HEADING,
        "",
        f"Measured by `{command}` on {time.strftime('%Y-%m-%d')}: {machine()};",
        f"Vellomat built from {built}. Load average (1 min) when the "
        f"measuring began: {load_before:.1f}.",
        "",
        "The same batch of `/bin/true` without and with `--stats`; nothing else differs, and the",
        "output of both goes to /dev/null. Two measurements of the same commands:",
        "",
        f"- **hyperfine**: one `hyperfine -N` invocation per configuration, {runs} runs of each command",
        "  after one warmup. hyperfine runs all of one command's runs, then all of the other's, so a",
        "  change in the machine's load between the two blocks shows up as a difference.",
        f"- **interleaved**: {runs} pairs run by bench/report.py, plain and `--stats` in turns (which one goes",
        "  first swaps every pair), each timed from spawn to reaped with a monotonic clock. The last",
        "  column is the median of each pair's own ratio, with the smallest and largest in brackets.",
        "",
        f"Figures are medians of the whole batch's wall time; the target is a ratio of at most {STATS_TARGET:.2f}.",
        "",
        "| configuration | measured by | plain | --stats | ratio of medians | median ratio of pairs |",
        "|---|---|---:|---:|---:|---:|",
    ]
    for p, q in STATS_CONFIGS:
        work = f"P = {p}, Q = {q} ({p * q} runs)"
        if (p, q) in hyperfine:
            row = hyperfine[(p, q)]
            lines.append(f"| {work} | hyperfine | {row['plain']:.1f} ms | {row['stats']:.1f} ms | "
                         f"{row['stats'] / row['plain']:.3f} | |")
        plain, stats, paired, low, high = loop[(p, q)]
        lines.append(f"| {work} | interleaved | {plain:.1f} ms | {stats:.1f} ms | {stats / plain:.3f} | "
                     f"{paired:.3f} [{low:.3f} .. {high:.3f}] |")
    ratios = [row["stats"] / row["plain"] for row in hyperfine.values()] + [v[1] / v[0] for v in loop.values()]
    over = sum(r > STATS_TARGET for r in ratios)
    lines += [
        "",
        f"Ratios of medians above {STATS_TARGET:.2f}: {over} of {len(ratios)}.",
        "",
        f"Peak resident memory of `Vellomat [--stats] -p {MEMORY_WORKERS} -q 1 /bin/true` from `/usr/bin/time -f %M`,",
        f"{MEMORY_ROUNDS} runs of each, in turns:",
        "",
        "| command | exit status | peak resident memory, each run | largest |",
        "|---|---|---:|---:|",
    ]
    for name, label in (("plain", "without --stats"), ("stats", "--stats")):
        statuses = sorted({status for status, _ in memory[name]})
        kib = [k for _, k in memory[name]]
        each = ", ".join(f"{k / 1024:.1f}" for k in kib)
        lines.append(f"| {label} | {', '.join(map(str, statuses))} | {each} MiB | {max(kib) / 1024:.1f} MiB |")
    lines.append("")
    return lines


def replace_section(text, section, heading=STATS_HEADING):
    """text with its section of that heading, up to the next heading of its
    level, replaced by section, or section appended when there is none."""
    lines = text.splitlines()
    if heading not in lines:
        while lines and not lines[-1].strip():
            lines.pop()
        return "\n".join(lines + [""] + section)
    start = lines.index(heading)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    after = lines[end:]
    if after:
        section = list(section)
        while section and not section[-1].strip():
            section.pop()
        section += [""]
    return "\n".join(lines[:start] + section + after) + ("\n" if after else "")


def kept_section(text, heading):
    """The lines of text's section of that heading, up to the next heading of its level; empty when none."""
    lines = text.splitlines()
    if heading not in lines:
        return []
    start = lines.index(heading)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start:end]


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


def stats_only(results, vellomat, docs, runs):
    page = Path(docs) / "benchmark.md"
    text = page.read_text() if page.exists() else "# Benchmark\n"
    section = stats_section(results, vellomat, runs, "bench/run --stats-only")
    page.write_text(replace_section(text, section))
    print("\n".join(section))


def main():
    if sys.argv[1] == "--stats-only":
        stats_results, vellomat, docs, runs = sys.argv[2:6]
        stats_only(stats_results, vellomat, docs, int(runs))
        return
    results, vellomat, docs, stats_results, runs = sys.argv[1:6]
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
    lines += stats_section(stats_results, vellomat, int(runs), "bench/run")
    Path(docs).mkdir(exist_ok=True)
    write_plot(medians, docs)
    page = Path(docs) / "benchmark.md"
    text = "\n".join(lines)
    # bench/run --memory writes a section of its own, which this run does not measure: kept.
    kept = kept_section(page.read_text(), MEMORY_HEADING) if page.exists() else []
    if kept:
        text = replace_section(text, kept, MEMORY_HEADING)
    page.write_text(text)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
