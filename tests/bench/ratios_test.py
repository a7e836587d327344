#!/usr/bin/env python3
"""bench/ratios.py: medians over processes, paired rounds, instruction counts, verdicts."""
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


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def files(self, processes):
        """One Google Benchmark file per process: processes is a list of row lists."""
        return self.write([{"context": {"host_name": "test"}, "benchmarks": rows}
                           for rows in processes])

    def table(self, processes):
        return self.table_of([{"context": {"host_name": "test"}, "benchmarks": rows}
                              for rows in processes])

    def write(self, documents):
        paths = []
        for i, doc in enumerate(documents):
            path = os.path.join(self.dir.name, "d%d.json" % i)
            with open(path, "w") as f:
                json.dump(doc, f)
            paths.append(path)
        return paths

    def table_of(self, documents):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = ratios.main(["ratios.py"] + self.write(documents))
        return status, out.getvalue()


class Ratios(Base):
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


def paired_file(rows, mode="paired", placements=1):
    """A harness file: rows maps a row to its sides, each (impl, rounds,
    error or None, counters, each round's placement or None). Without a
    list, round r ran at placement r mod placements."""
    out = []
    for row, sides in rows.items():
        entry = {"row": row, "sides": []}
        for impl, rounds, error, counters, at in sides:
            entry["sides"].append({
                "impl": impl, "iterations_per_batch": [1], "ns_per_iteration": rounds,
                "counters": counters, "label": "", "error": error})
            if at is not None:
                entry["sides"][-1]["placements"] = at
        out.append(entry)
    return {"context": {"host_name": "test", "vok_mode": mode, "placements": placements},
            "rows": out}


def side(impl, rounds, error=None, at=None, **counters):
    return (impl, rounds, error, counters, at)


class PairedRows(Base):
    def test_a_process_s_ratio_is_the_trimmed_mean_of_its_rounds_ratios(self):
        # Each round its own placement, so that every round is quiet.
        cases = [
            # ours' rounds, the peer's rounds -> ratio
            ("ratios of rounds, not of the sides' values",
             [1.0, 2.0, 10.0], [2.0, 1.0, 5.0], 1.5),
            ("a tenth cut off at each end",
             [1.0] * 8 + [0.1, 9.0], [1.0] * 10, 1.0),
            ("two groups weigh by their share, where a median takes one",
             [0.7] * 6 + [0.8] * 4, [1.0] * 10, 0.7375),
            ("one round", [3.0], [2.0], 1.5),
        ]
        for what, ours, peer, want in cases:
            with self.subTest(what):
                doc = paired_file({"strings.x": [side("ours", ours), side("std::string", peer)]},
                                  placements=len(ours))
                _, _, _, paired = ratios.load(self.write([doc]))
                self.assertAlmostEqual(paired[("strings.x", "std::string")][0], want)

    def test_over_processes_the_median_ratio_and_its_spread(self):
        docs = [paired_file({"strings.x": [side("ours", [r]), side("std::string", [1.0])]})
                for r in (1.05, 0.95, 1.0)]
        _, _, processes, paired = ratios.load(self.write(docs))
        ratio, spread, (quiet, total) = paired[("strings.x", "std::string")]
        self.assertEqual(processes, 3)
        self.assertAlmostEqual(ratio, 1.0)
        self.assertAlmostEqual(spread, 0.1)
        self.assertEqual((quiet, total), (3, 3))
        status, out = self.table_of(docs)
        self.assertEqual(status, 0)
        self.assertRegex(out, r"strings\.x\s+std::string\s+1 ns\s+1 ns\s+1\.00\s+10% 3/3\s+<= 1\.10\s+met")

    def test_only_rounds_in_which_every_side_ran_near_its_quiet_time_count(self):
        # A neighbour that slows one side turns the ratio around; such
        # rounds must not count. A process with fewer than a quarter of its
        # rounds quiet drops out of the row.
        cases = [
            ("slow rounds of ours inside a process",
             [paired_file({"strings.x": [side("ours", [1.0, 9.0, 9.0, 9.0, 1.0]),
                                         side("std::string", [2.0] * 5)]})],
             0.5, (1, 1)),
            ("a slow round of the peer is a slow round",
             [paired_file({"strings.x": [side("ours", [1.0] * 4),
                                         side("std::string", [2.0, 9.0, 9.0, 2.0])]})],
             0.5, (1, 1)),
            ("the quiet time comes from every process",
             [paired_file({"strings.x": [side("ours", [1.0] * 4), side("std::string", [2.0] * 4)]}),
              paired_file({"strings.x": [side("ours", [1.3] * 4 + [1.0]),
                                         side("std::string", [2.0] * 5)]})],
             0.5, (1, 2)),
            ("a side slower at some placements keeps those rounds",
             [paired_file({"strings.x": [side("ours", [1.0, 1.5] * 10),
                                         side("std::string", [2.0] * 20)]}, placements=2)],
             0.625, (1, 1)),
            ("one quick round does not set the quiet time",
             [paired_file({"strings.x": [side("ours", [0.5] + [1.0] * 19),
                                         side("std::string", [2.0] * 20)]})],
             0.5, (1, 1)),
            ("the placements the file gives, epoch after epoch",
             [paired_file({"strings.x": [side("ours", [1.0] * 10 + [1.5] * 10,
                                              at=[0] * 10 + [1] * 10),
                                         side("std::string", [2.0] * 20, at=[0] * 10 + [1] * 10)]},
                          placements=2)],
             0.625, (1, 1)),
            ("each placement has its own quiet time",
             [paired_file({"strings.x": [side("ours", [1.0, 1.5] * 9 + [1.0, 9.0]),
                                         side("std::string", [2.0] * 20)]}, placements=2)],
             10.5 / 17, (1, 1)),
        ]
        for what, docs, want, counted in cases:
            with self.subTest(what):
                _, _, _, paired = ratios.load(self.write(docs))
                ratio, _, quiet_count = paired[("strings.x", "std::string")]
                self.assertAlmostEqual(ratio, want)
                self.assertEqual(quiet_count, counted)

    def test_with_no_quiet_process_every_round_counts_and_says_so(self):
        # Two rounds in ten near the quiet time: fewer than a quarter.
        docs = [paired_file({"strings.x": [side("ours", [1.0, 1.0] + [3.0] * 8),
                                           side("std::string", [2.0] * 10)]})]
        _, _, _, paired = ratios.load(self.write(docs))
        # Every round's ratio, a tenth cut off at each end: 0.5 once and 1.5 seven times.
        self.assertAlmostEqual(paired[("strings.x", "std::string")][0], 11.0 / 8)
        self.assertEqual(paired[("strings.x", "std::string")][2], (0, 1))

    def test_rows_keep_the_order_of_the_files_whatever_their_kind(self):
        def threads(name, n, rate):
            run = "%s/threads:%d" % (name, n)
            return {"name": run, "run_name": run, "run_type": "aggregate",
                    "aggregate_name": "median", "real_time": 1.0, "time_unit": "ns",
                    "items_per_second": rate}
        docs = [paired_file({"a.first": [side("ours", [1.0]), side("std::x", [2.0])]}),
                {"context": {}, "benchmarks": [threads("b.second|ours", 1, 4e6),
                                               threads("b.second|ours", 2, 8e6)]},
                paired_file({"c.third": [side("ours", [1.0]), side("std::x", [2.0])]})]
        _, out = self.table_of(docs)
        lines = [l.split()[0] for l in out.splitlines() if l[:2] in ("a.", "b.", "c.")]
        self.assertEqual(lines, ["a.first", "b.second", "c.third"])

    def test_a_failed_side_in_any_process_fails_the_row(self):
        docs = [paired_file({"strings.x": [side("ours", [1.0]), side("std::string", [2.0])]}),
                paired_file({"strings.x": [side("ours", [], error="wrong length"),
                                           side("std::string", [2.0])]})]
        status, out = self.table_of(docs)
        self.assertEqual(status, 1)
        self.assertRegex(out, r"strings\.x\s+std::string\s+error\s+2 ns\s+-\s+\S+\s+<= 1\.10\s+ERROR")


def counts_file(counts):
    return {"program": "test", "events": ["Ir"],
            "counts": {name: {"iterations": 64, "Ir": ir} for name, ir in counts.items()}}


class InstructionCounts(Base):
    def test_goals_on_instructions(self):
        cases = [
            # counts -> the line's peer, ratio and verdict
            ({"strings.x|ours": 90, "strings.x|std::string": 100}, "std::string", "0.90", "met"),
            ({"strings.x|ours": 101, "strings.x|std::string": 100}, "std::string", "1.01", "MISSED"),
            ({"routed.get|ours": 250, "routed.get|std::map+std::mutex": 1000},
             "std::map\+std::mutex", "0.25", "met"),
            ({"routed.get|ours": 260, "routed.get|std::map+std::mutex": 1000},
             "std::map\+std::mutex", "0.26", "MISSED"),
            # UTF-8 against the peer with fewer instructions, here iconv.
            ({"utf8.e|ours": 70, "utf8.e|utfcpp": 200, "utf8.e|iconv": 100},
             "iconv \(faster peer\)", "0.70", "MISSED"),
            ({"utf8.e|ours": 66, "utf8.e|utfcpp": 200, "utf8.e|iconv": 100},
             "iconv \(faster peer\)", "0.66", "met"),
        ]
        for counts, peer, ratio, verdict in cases:
            with self.subTest(counts=counts):
                status, out = self.table_of([counts_file(counts)])
                self.assertEqual(status, 0 if verdict == "met" else 1)
                row = list(counts)[0].split("|")[0].replace(".", "\\.")
                self.assertRegex(out, r"%s\s+%s\s+[\d,]+\s+[\d,]+\s+%s\s+<= [\d.]+\s+%s"
                                 % (row, peer, ratio.replace(".", "\\."), verdict))

    def test_both_measures_side_by_side_each_with_its_goal(self):
        cases = [
            # time ratio, instruction ratio -> verdict
            (1.05, 0.95, "met"),   # time <= 1.10 and instructions <= 1.00
            (1.05, 1.02, "MISSED"),
            (1.20, 0.95, "MISSED"),
        ]
        for time_ratio, instr_ratio, verdict in cases:
            with self.subTest(time=time_ratio, instr=instr_ratio):
                docs = [paired_file({"strings.x": [side("ours", [time_ratio]),
                                                   side("std::string", [1.0])]}),
                        counts_file({"strings.x|ours": 100 * instr_ratio,
                                     "strings.x|std::string": 100})]
                status, out = self.table_of(docs)
                self.assertEqual(status, 0 if verdict == "met" else 1)
                self.assertRegex(out, r"strings\.x\s+std::string\s+\S+ ns\s+1 ns\s+%.2f\s+\S+ \S+"
                                 r"\s+<= 1\.10\s+\d+\s+100\s+%.2f\s+<= 1\.00\s+%s"
                                 % (time_ratio, instr_ratio, verdict))

    def test_a_rule_accounts_for_a_miss_up_to_its_ratio_only(self):
        rule = (r"^strings\.x$", r"^std::", "instructions", 1.03, "strings.x: the fit rule")
        cases = [(100, "met", 0), (102, "bound", 0), (103, "bound", 0), (104, "MISSED", 1)]
        saved = ratios.RULES
        ratios.RULES = [rule]
        try:
            for ours, verdict, status in cases:
                with self.subTest(ours=ours):
                    got, out = self.table_of([counts_file({"strings.x|ours": ours,
                                                           "strings.x|std::string": 100})])
                    self.assertEqual(got, status)
                    self.assertRegex(out, r"strings\.x\s+std::string\s+[\d,]+\s+100\s+\S+\s+"
                                          r"<= 1\.00\s+%s" % verdict)
                    self.assertEqual("bound: strings.x: the fit rule" in out, verdict == "bound")
        finally:
            ratios.RULES = saved

    def test_cache_misses_are_shown_to_two_digits(self):
        # The simulated cache starts a row where the rows before left it: a
        # count moves by a little from run to run, two digits do not.
        cases = [(0, "<10"), (9.97, "<10"), (10, "10"), (307.98, "310"), (308.0, "310"),
                 (1628.97, "1,600"), (32853, "33,000"), (147080.5, "150,000")]
        for misses, shown in cases:
            with self.subTest(misses=misses):
                self.assertEqual(ratios.fmt_misses(misses), shown)

    def test_a_counted_run_gives_its_counters_and_its_failures(self):
        counted = paired_file({
            "routed.get.heap": [side("ours", [], allocations_per_call=1.0),
                                side("std::map+std::mutex", [], allocations_per_call=2.0)],
            "strings.x": [side("ours", [], error="wrong length"), side("std::string", [])]},
            mode="instructions")
        docs = [counted, counts_file({"routed.get.heap|ours": 500,
                                      "routed.get.heap|std::map+std::mutex": 900,
                                      "strings.x|std::string": 100})]
        status, out = self.table_of(docs)
        self.assertEqual(status, 1)
        self.assertRegex(out, r"routed\.get\.heap\s+std::map\+std::mutex\s+1 allocations per call"
                              r"\s+2 allocations per call\s+0\.50\s+ours <= 1\s+.*met")
        self.assertRegex(out, r"strings\.x\s+std::string\s+error\s+100\s+-\s+<= 1\.00\s+ERROR")


if __name__ == "__main__":
    unittest.main()
