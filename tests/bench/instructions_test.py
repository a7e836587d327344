#!/usr/bin/env python3
"""bench/instructions.py: callgrind's dumps turned into counts per iteration."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import instructions  # noqa: E402

EVENTS = "Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw"


def dump(name, summary, events=EVENTS):
    return ("# callgrind format\nversion: 1\ncreator: callgrind-3.19.0\n\n"
            "desc: Trigger: Client Request: %s\n\npositions: line\nevents: %s\n"
            "summary: %s\n\nfn=(1) f\n0 5\ntotals: %s\n" % (name, events, summary, summary))


class Dumps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def files(self, texts):
        paths = []
        for i, text in enumerate(texts):
            path = os.path.join(self.dir.name, "cg.out.%d-02" % (i + 1))
            with open(path, "w") as f:
                f.write(text)
            paths.append(path)
        return paths

    def test_a_dump_gives_its_summary_with_the_trailing_zeros_callgrind_leaves_out(self):
        cases = [
            ("1000 300 200", {"Ir": 1000, "Dr": 300, "Dw": 200, "D1mr": 0, "DLmw": 0}),
            ("1000 300 200 1 5 7 0 2 3", {"Ir": 1000, "D1mr": 5, "D1mw": 7, "DLmw": 3}),
        ]
        for summary, want in cases:
            with self.subTest(summary=summary):
                got = instructions.parse_dumps(self.files([dump("r|ours|64", summary)]))
                for event, value in want.items():
                    self.assertEqual(got["r|ours|64"][event], value)

    def test_the_threads_of_one_dump_add_up_and_the_end_of_the_program_is_no_dump(self):
        paths = self.files([dump("r|ours|64", "100"), dump("r|ours|64", "20")])
        end = os.path.join(self.dir.name, "cg.out-01")
        with open(end, "w") as f:
            f.write(dump("x", "999").replace("Client Request: x", "Program termination"))
        got = instructions.parse_dumps(paths + [end])
        self.assertEqual(got["r|ours|64"]["Ir"], 120)
        self.assertEqual(list(got), ["r|ours|64"])

    def test_per_iteration_is_the_difference_of_the_two_runs_over_n(self):
        # Set-up and harness cost (the 500) cancel; a share of a first call
        # inside one run would not, which is why the harness warms up first.
        cases = [
            ({"r|ours|64": {"Ir": 500 + 64 * 224}, "r|ours|128": {"Ir": 500 + 128 * 224}},
             {"r|ours": 224.0}),
            ({"a|ours|2": {"Ir": 10 + 2 * 7}, "a|ours|4": {"Ir": 10 + 4 * 7},
              "a|std::string|2": {"Ir": 3 + 2 * 9}, "a|std::string|4": {"Ir": 3 + 4 * 9}},
             {"a|ours": 7.0, "a|std::string": 9.0}),
            # A name that itself holds "|" keeps it.
            ({"r|read|write|8": {"Ir": 80}, "r|read|write|16": {"Ir": 160}}, {"r|read|write": 10.0}),
        ]
        for dumps, want in cases:
            with self.subTest(dumps=sorted(dumps)):
                got = instructions.per_iteration(dumps)
                self.assertEqual({k: v["Ir"] for k, v in got.items()}, want)
                for name in want:
                    self.assertEqual(got[name]["iterations"], min(
                        int(d.rpartition("|")[2]) for d in dumps if d.rpartition("|")[0] == name))

    def test_a_row_without_its_two_runs_is_refused(self):
        cases = [
            {"r|ours|64": {"Ir": 1}},
            {"r|ours|64": {"Ir": 1}, "r|ours|100": {"Ir": 2}},
            {"r|ours|64": {"Ir": 1}, "r|ours|128": {"Ir": 2}, "r|ours|256": {"Ir": 3}},
            {"r|ours|x": {"Ir": 1}},
        ]
        for dumps in cases:
            with self.subTest(dumps=sorted(dumps)):
                with self.assertRaises(ValueError):
                    instructions.per_iteration(dumps)


if __name__ == "__main__":
    unittest.main()
