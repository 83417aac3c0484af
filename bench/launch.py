#!/usr/bin/env python3
"""The cost of one launch: Vellomat against an earlier build of itself and
the minimal reference launcher, interleaved round by round on one worker, so
that a machine shared with others loads all three alike. Prints the section
of docs/benchmark.md that holds the figures.

  bench/launch.py VELLOMAT EARLIER-VELLOMAT REFERENCE [ROUNDS] [RUNS]
"""
import statistics
import subprocess
import sys
import time


def main():
    new, old, reference = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    runs = sys.argv[5] if len(sys.argv) > 5 else "400"
    commands = {
        "Vellomat": [new, "-p", "1", "-q", runs, "/bin/true"],
        "earlier build": [old, "-p", "1", "-q", runs, "/bin/true"],
        "reference": [reference, "1", runs, "/bin/true"],
    }
    load = open("/proc/loadavg").read().split()[0]
    times = {name: [] for name in commands}
    for _ in range(rounds):
        for name, command in commands.items():
            start = time.monotonic()
            subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
            times[name].append(time.monotonic() - start)
    print(f"Load average {load} before, {open('/proc/loadavg').read().split()[0]} after; {rounds} rounds of "
          f"{runs} × /bin/true on one worker.\n")
    print("| tool | median per launch | ratio of medians | median ratio of pairs |")
    print("|---|---:|---:|---:|")
    base = statistics.median(times["reference"])
    for name, values in times.items():
        pairs = statistics.median(a / b for a, b in zip(values, times["reference"]))
        print(f"| {name} | {statistics.median(values) * 1000 / int(runs):.3f} ms | "
              f"{statistics.median(values) / base:.3f} | {pairs:.3f} |")


if __name__ == "__main__":
    main()
