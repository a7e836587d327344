#!/usr/bin/env python3
"""bench/BenchHarness: a timed row runs whole cycles of the stack placements,
shared out among its epochs.

Every process must weigh each placement alike, whatever the length of its
batches, or a side that is slower at some placements draws a different
value in each process. Runs two rows of strings_bench with a short measured
time: one whose iteration takes nanoseconds, one whose iteration takes
about a millisecond.

    harness_test.py BENCH_DIR     (the bench build's bench/ directory)
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

BENCH_DIR = None

ROWS = [
    # row, measured seconds per side
    ("strings.narrow.substr", 0.01),
    ("strings.narrow.substr", 0.3),
    ("strings.narrow.append_char_1MiB", 0.01),
]


class WholeCycles(unittest.TestCase):
    def test_every_side_runs_whole_cycles_of_the_placements(self):
        for row, seconds in ROWS:
            with self.subTest(row=row, seconds=seconds), tempfile.TemporaryDirectory() as out:
                path = os.path.join(out, "row.json")
                subprocess.run([os.path.join(BENCH_DIR, "strings_bench"), "--vok_row=" + row,
                                "--vok_min_time=%g" % seconds, "--vok_out=" + path],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                with open(path) as f:
                    data = json.load(f)
                placements = data["context"]["placements"]
                self.assertEqual(placements, 64)
                sides = data["rows"][0]["sides"]
                rounds = {len(s["ns_per_iteration"]) for s in sides}
                self.assertEqual(len(rounds), 1, "the sides ran different numbers of rounds")
                n = rounds.pop()
                self.assertGreaterEqual(n, placements)
                self.assertEqual(n % placements, 0, "%d rounds" % n)
                for s in sides:
                    at = s["placements"]
                    self.assertEqual(len(at), n)
                    # Every placement as often as every other.
                    self.assertEqual({at.count(k) for k in range(placements)}, {n // placements})
                    # Epoch after epoch, each its own share of the placements.
                    epochs = data["context"]["epochs"]
                    self.assertEqual(len(s["iterations_per_batch"]), epochs)
                    share = n // epochs
                    for e in range(epochs):
                        self.assertEqual({k % epochs for k in at[e * share:(e + 1) * share]}, {e})


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    BENCH_DIR = sys.argv.pop(1)
    unittest.main()
