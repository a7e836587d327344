#!/usr/bin/env python3
"""The instruction goals of a few benchmark rows, checked under callgrind.

Counts the rows below with bench/instructions.py (the harness's counted
runs, a small fixed workload) and judges them with bench/ratios.py's goals:
the routed call against the std version (and its allocations per call), two
strings rows against libstdc++, one UTF-8 row against its faster peer. The
count depends only on the binary, so the check fails only when the code
got slower (or the toolchain changed), never because the machine is busy.

    instruction_goals.py BENCH_DIR     (the bench build's bench/ directory)
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench")
sys.path.insert(0, BENCH)
import ratios  # noqa: E402

ROWS = {
    "routed_bench": ["routed.get", "routed.get.heap"],
    "strings_bench": ["strings.narrow.substr", "strings.wide.replace_insert_grow"],
    "utf8_bench": ["utf8.decode.latin1"],
}


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    bench_dir = argv[1]
    with tempfile.TemporaryDirectory() as out:
        command = [sys.executable, os.path.join(BENCH, "instructions.py"), "--out", out]
        for rows in ROWS.values():
            command += ["--row=" + r for r in rows]
        command += [os.path.join(bench_dir, p) for p in ROWS]
        listed = subprocess.run(command, stdout=subprocess.PIPE, text=True)
        if listed.returncode != 0:
            print("instruction_goals.py: counting failed", file=sys.stderr)
            return 1
        files = listed.stdout.split()
        counts, _ = ratios.load_counts(files)
        missing = [r for rows in ROWS.values() for r in rows
                   if "%s|ours" % r not in counts]
        if missing:
            print("instruction_goals.py: rows not counted: %s" % ", ".join(missing),
                  file=sys.stderr)
            return 1
        return ratios.main(["ratios.py"] + files)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
