#!/usr/bin/env python3
"""Instructions per iteration of benchmark rows, counted by callgrind.

Runs each program with --vok_instructions under valgrind's callgrind. The
program runs each row's work n times uncounted, then n and 2n times, and
callgrind dumps its counters after each counted run under the name
"<row>|<side>|<iterations>" (bench/BenchHarness.h). A row's cost
per iteration is (count(2n) - count(n)) / n for every event, so the row's
set-up and the harness's fixed cost cancel out. The count depends only on
the binary and its inputs: the same binary gives the same counts on every
run, however loaded the machine is.

Writes, per program, DIR/<program>.counts.json for bench/ratios.py:
    {"program": ..., "events": [...], "counts": {"<row>|<impl>": {"iterations": n,
     "Ir": ..., "D1mr": ..., ...}}}
and the harness's JSON of the same run, DIR/<program>.counted.json, which
carries the rows' counters (allocations per call) and failures.

    instructions.py --out DIR [--cache-sim] [--row NAME]... PROGRAM...

--cache-sim adds callgrind's cache simulation: data reads and writes and
their first-level and last-level misses (Dr, Dw, D1mr, D1mw, DLmr, DLmw).
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys


def parse_dumps(paths):
    """{dump name: {event: count}} from callgrind's dump files."""
    dumps = {}
    for path in paths:
        name = events = summary = None
        with open(path, errors="replace") as f:
            for line in f:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line[len("desc: Trigger: Client Request: "):].rstrip("\n")
                elif line.startswith("events: ") and events is None:
                    events = line.split()[1:]
                elif line.startswith("summary: "):
                    summary = [int(v) for v in line.split()[1:]]
        if name is None or events is None or summary is None:
            continue  # the dump at the program's end
        # Callgrind leaves out trailing zeros; the threads of one dump add up.
        summary += [0] * (len(events) - len(summary))
        total = dumps.setdefault(name, {})
        for event, count in zip(events, summary):
            total[event] = total.get(event, 0) + count
    return dumps


def per_iteration(dumps):
    """{"<row>|<impl>": {"iterations": n, event: per-iteration cost}}.

    Each row must have dumped exactly its n and 2n runs.
    """
    runs = {}
    for name, counts in dumps.items():
        row, _, n = name.rpartition("|")
        if not row or not n.isdigit():
            raise ValueError("callgrind dump with an unexpected name: %r" % name)
        runs.setdefault(row, {})[int(n)] = counts
    result = {}
    for row, by_n in runs.items():
        if len(by_n) != 2 or min(by_n) * 2 != max(by_n):
            raise ValueError("row %s dumped runs of %s iterations, not n and 2n"
                             % (row, sorted(by_n)))
        n = min(by_n)
        short, long_ = by_n[n], by_n[2 * n]
        entry = {"iterations": n}
        for event in short:
            entry[event] = (long_[event] - short[event]) / n
        result[row] = entry
    return result


def count_program(program, out, rows, cache_sim):
    name = os.path.basename(program)
    work = os.path.join(out, name + ".callgrind")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # Each side runs in a thread of its own: its counts are that thread's.
    command = ["valgrind", "--tool=callgrind", "--dump-instr=no", "--dump-line=no",
               "--separate-threads=yes",
               "--callgrind-out-file=" + os.path.join(work, "cg.out")]
    if cache_sim:
        command.append("--cache-sim=yes")
    command += [program, "--vok_instructions",
                "--vok_out=" + os.path.join(out, name + ".counted.json")]
    command += ["--vok_row=" + r for r in rows]
    log_path = os.path.join(out, name + ".counted.log")
    with open(log_path, "w") as log:
        status = subprocess.call(command, stdout=log, stderr=subprocess.STDOUT)
    if status != 0:
        with open(log_path) as log:
            sys.stderr.write(log.read())
        raise RuntimeError("%s failed under callgrind (status %d)" % (name, status))
    # cg.out.<dump>-<thread>, in the order of the dumps.
    files = sorted(glob.glob(os.path.join(work, "cg.out.*-*")),
                   key=lambda p: [int(v) for v in p.rpartition("cg.out.")[2].split("-")])
    dumps = parse_dumps(files)
    if not dumps:
        raise RuntimeError("%s under callgrind dumped no counts" % name)
    counts = per_iteration(dumps)
    events = sorted({e for c in counts.values() for e in c if e != "iterations"})
    with open(os.path.join(out, name + ".counts.json"), "w") as f:
        json.dump({"program": name, "events": events, "counts": counts}, f, indent=1)
    shutil.rmtree(work)
    return [os.path.join(out, name + ".counts.json"), os.path.join(out, name + ".counted.json")]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True, help="directory for the results")
    parser.add_argument("--cache-sim", action="store_true", help="simulate the caches too")
    parser.add_argument("--row", action="append", default=[],
                        help="count only this row (repeatable); rows a program lacks are "
                             "left out of it")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args(argv[1:])
    if shutil.which("valgrind") is None:
        print("instructions.py: valgrind is not installed (package valgrind)", file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    for program in args.programs:
        rows = []
        if args.row:
            listed = subprocess.run([program, "--vok_list"], check=True, capture_output=True,
                                    text=True).stdout.split("\n")
            rows = [r for r in args.row if r in listed]
            if not rows:
                continue
        try:
            for path in count_program(program, args.out, rows, args.cache_sim):
                print(path)
        except (RuntimeError, ValueError) as e:
            print("instructions.py: %s" % e, file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
