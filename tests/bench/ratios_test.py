#!/usr/bin/env python3
"""bench/ratios.py: medians over processes, failures and verdicts."""
import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import ratios  # noqa: E402


def median_row(name, ns, error=False, **counters):
    row = {"name": name + "_median", "run_name": name, "run_type": "aggregate",
           "aggregate_name": "median", "real_time": ns, "time_unit": "ns"}
    row.update(counters)
    if error:
        row["error_occurred"] = True
    return row


class Ratios(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def files(self, processes):
        """One JSON file per process: processes is a list of row lists."""
        paths = []
        for i, rows in enumerate(processes):
            path = os.path.join(self.dir.name, "p%d.json" % i)
            with open(path, "w") as f:
                json.dump({"context": {"host_name": "test"}, "benchmarks": rows}, f)
            paths.append(path)
        return paths

    def table(self, processes):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = ratios.main(["ratios.py"] + self.files(processes))
        return status, out.getvalue()

    def test_each_value_is_the_median_over_the_processes_of_their_medians(self):
        cases = [
            # per-process medians of ours, of the peer -> expected medians
            ([10.0], [20.0], 10.0, 20.0),
            ([30.0, 10.0, 20.0], [5.0, 50.0, 40.0], 20.0, 40.0),
            ([10.0, 40.0, 20.0, 30.0], [1.0, 2.0, 3.0, 4.0], 25.0, 2.5),
        ]
        for ours, peer, want_ours, want_peer in cases:
            with self.subTest(ours=ours, peer=peer):
                procs = [[median_row("strings.x|ours", o), median_row("strings.x|std::string", p)]
                         for o, p in zip(ours, peer)]
                medians, _, count, _ = ratios.load(self.files(procs))
                self.assertEqual(count, len(ours))
                self.assertEqual(medians["strings.x|ours"][0], want_ours)
                self.assertEqual(medians["strings.x|std::string"][0], want_peer)

    def test_a_single_repetition_without_aggregates_stands_for_its_process(self):
        # Google Benchmark writes no median row for one repetition.
        def single(name, ns):
            return {"name": name, "run_name": name, "run_type": "iteration",
                    "real_time": ns, "time_unit": "ns"}
        procs = [[single("strings.x|ours", o), single("strings.x|std::string", 2.0)]
                 for o in (1.0, 3.0, 2.0)]
        medians, _, count, _ = ratios.load(self.files(procs))
        self.assertEqual(count, 3)
        self.assertEqual(medians["strings.x|ours"][0], 2.0)

    def test_no_results_is_a_failure_not_an_empty_table(self):
        status, out = self.table([[]])
        self.assertEqual(status, 1)
        self.assertNotIn("goals met", out)

    def test_counters_are_medians_too(self):
        procs = [[median_row("routed.get.heap|ours", 1.0, allocations_per_call=c)]
                 for c in (0.0, 3.0, 1.0)]
        medians, _, _, _ = ratios.load(self.files(procs))
        self.assertEqual(medians["routed.get.heap|ours"][2]["allocations_per_call"], 1.0)

    def test_a_failure_in_any_process_fails_the_row(self):
        failed_iteration = {"name": "strings.x|ours", "run_name": "strings.x|ours",
                            "run_type": "iteration", "error_occurred": True,
                            "real_time": 0, "time_unit": "ns"}
        for bad in (median_row("strings.x|ours", 1.0, error=True), failed_iteration):
            with self.subTest(bad=bad["run_type"]):
                procs = [[median_row("strings.x|ours", 1.0), median_row("strings.x|std::string", 2.0)],
                         [bad, median_row("strings.x|std::string", 2.0)]]
                status, out = self.table(procs)
                self.assertEqual(status, 1)
                self.assertRegex(out, r"strings\.x\s+std::string\s+error\s+2 ns\s+-\s+-/0%\s+<= 1\.10\s+ERROR")

    def test_the_verdict_compares_the_medians_ratio_with_the_goal(self):
        # Two of three processes are fast for ours: the median decides, not the mean.
        cases = [([1.0, 1.0, 9.0], 0, "0.50", "met"), ([2.3, 2.3, 0.1], 1, "1.15", "MISSED")]
        for ours, status_want, ratio, verdict in cases:
            with self.subTest(ours=ours):
                procs = [[median_row("strings.x|ours", o), median_row("strings.x|std::string", 2.0)]
                         for o in ours]
                status, out = self.table(procs)
                self.assertEqual(status, status_want)
                self.assertRegex(out, r"strings\.x\s+std::string\s+\S+ ns\s+2 ns\s+%s\s+\S+\s+<= 1\.10\s+%s"
                                 % (ratio.replace(".", r"\."), verdict))
                self.assertIn("median over 3 process(es)", out)


if __name__ == "__main__":
    unittest.main()
