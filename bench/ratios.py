#!/usr/bin/env python3
"""Table of ratios from Google Benchmark JSON files.

Each benchmark is named "<row>|<implementation>", where the implementation
is "ours" or the peer's name. The table compares medians of the repetitions:
ratio = our time / peer's time, lower is better. Thread runs
("/threads:N") compare our wall time per call at N threads with ours at one
thread, which is one over the gain in aggregate throughput.
"""
import json
import os
import re
import sys
import textwrap

# (row pattern, peer pattern or None for "the faster peer", goal, note)
GOALS = [
    (r"^routed\.get$", r"^std::map", 0.25, None),
    (r"^strings\.", r"^std::", 1.1, None),
    (r"^utf8\.", None, 0.67, None),
    (r"^copyfile\.", r"^read/write loop", 1.05, None),
]
THREAD_GOAL = (8, 1.0 / 3.0)  # 8 threads: at least 3x the throughput of one
THREAD_GOAL_ROWS = r"^routed\.threads\.(one|own)_module$"  # routing alone
THREAD_MIN_CORES = 8
# Rows for information, with what they measure, printed under the table.
NOTES = [
    (r"^load\.stub\.target_form$",
     "load.stub.target_form: ours = the target-form vokstub.out (PowerPC ET_REL) through the target "
     "loader's load path, natively without running it: read from its file, checked, "
     "placed in a heap block, every undefined symbol looked up with symFindByName (the few "
     "that only a PowerPC process defines bound to stand-ins, counted in load_bench's label), "
     "relocated, exports entered in sysSymTbl, then removed; no mprotect, no .eh_frame "
     "registration, no _ctors/_dtors (those need the PowerPC process). peer = dlopen "
     "(RTLD_NOW|RTLD_GLOBAL) + dlclose of the native shared-form vokstub.out, which runs "
     "its start-up and destructor tables. Information, not a goal."),
]
# Rows that count something per call instead of timing it:
# (row pattern, counter, most ours may count).
COUNT_GOALS = [
    (r"^routed\.get\.heap$", "allocations_per_call", 1.0),
]


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def load(paths):
    """Medians by run name, in the order the programs registered them.

    A program run in several processes gives one file per process; each
    value is then the median over the processes of that process's median.
    A run that failed in any process counts as failed.
    """
    runs = {}
    failed = set()
    context = None
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        benchmarks = sorted(data.get("benchmarks", []),
                            key=lambda b: (b.get("family_index", 0),
                                           b.get("per_family_instance_index", 0)))
        # A process's value is its median row; with a single repetition
        # Google Benchmark writes no aggregates, and the one run stands.
        chosen = {}
        for b in benchmarks:
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    chosen[b["run_name"]] = b
            elif b.get("error_occurred"):
                failed.add(b["run_name"])
            else:
                chosen.setdefault(b["run_name"], b)
        for name, b in chosen.items():
            samples = runs.setdefault(name, [])
            if b.get("error_occurred"):
                samples.append(None)
                continue
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            counts = {c: b[c] for _, c, _ in COUNT_GOALS if c in b}
            samples.append((b["real_time"] * scale, b.get("items_per_second"), counts))
    processes = max((len(s) for s in runs.values()), default=0)
    medians = {}
    for name, samples in runs.items():
        if name in failed or any(s is None for s in samples):
            medians[name] = None
            continue
        rates = [s[1] for s in samples if s[1] is not None]
        counters = {c for s in samples for c in s[2]}
        medians[name] = (median([s[0] for s in samples]),
                         median(rates) if len(rates) == len(samples) else None,
                         {c: median([s[2][c] for s in samples if c in s[2]]) for c in counters})
    for name in failed:
        medians.setdefault(name, None)
    return medians, context, processes


def fmt_time(ns):
    if ns is None:
        return "error"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns


def goal_for(row, peer, peers):
    for row_re, peer_re, goal, _ in GOALS:
        if not re.search(row_re, row):
            continue
        if peer_re is None:
            # Against the faster peer of the row only.
            timed = [(t[0], p) for p, t in peers.items() if t is not None]
            if timed and min(timed)[1] == peer:
                return goal
            return None
        if re.search(peer_re, peer):
            return goal
        return None
    return None


def faster_rule(row):
    """True when the row's goal is set against its faster peer."""
    return any(re.search(r, row) and p is None for r, p, _, _ in GOALS)


def main(argv):
    medians, context, processes = load(argv[1:])
    if not medians:
        print("ratios.py: no benchmark results in %s" % " ".join(argv[1:]), file=sys.stderr)
        return 1
    cores = os.cpu_count()
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        pass

    rows = {}
    threads = {}
    order = []
    for name, value in medians.items():
        if "|" not in name:
            continue
        row, impl = name.split("|", 1)
        # Suffixes that Google Benchmark adds to a name.
        suffix = re.compile(r"/(real_time|threads:\d+|min_time:[\d.]+|repeats:\d+|iterations:\d+)$")
        rest = ""
        while suffix.search(impl):
            m = suffix.search(impl)
            rest = impl[m.start():] + rest
            impl = impl[:m.start()]
        t = re.search(r"/threads:(\d+)", rest)
        if t:
            threads.setdefault(row, {}).setdefault(impl, {})[int(t.group(1))] = value
            if row not in order:
                order.append(row)
            continue
        rows.setdefault(row, {})[impl] = value
        if row not in order:
            order.append(row)

    lines = []
    header = ("benchmark", "peer", "ours", "peer time", "ratio", "goal", "")
    met = missed = 0

    def add(bench, peer, ours_ns, peer_ns, ratio, goal, kind="<="):
        nonlocal met, missed
        if goal is None:
            verdict, goal_text = "info", "-"
        elif ratio is None:
            verdict, goal_text = "ERROR", "%s %.2f" % (kind, goal)
            missed += 1
        else:
            ok = ratio <= goal + 1e-12
            verdict = "met" if ok else "MISSED"
            goal_text = "%s %.2f" % (kind, goal)
            met += ok
            missed += not ok
        lines.append((bench, peer, fmt_time(ours_ns), fmt_time(peer_ns),
                      "-" if ratio is None else "%.2f" % ratio, goal_text, verdict))

    def count_goal(row):
        for row_re, counter, most in COUNT_GOALS:
            if re.search(row_re, row):
                return counter, most
        return None

    def add_count(bench, peer, counter, ours, theirs, most):
        nonlocal met, missed
        ok = ours is not None and ours <= most + 1e-9
        met += ok
        missed += not ok
        text = lambda v: "-" if v is None else "%.3g %s" % (v, counter.replace("_", " "))
        ratio = "-" if ours is None or not theirs else "%.2f" % (ours / theirs)
        lines.append((bench, peer, text(ours), text(theirs), ratio, "ours <= %g" % most,
                      "met" if ok else "MISSED"))

    for row in order:
        counted = count_goal(row)
        if row in rows and counted:
            counter, most = counted
            impls = rows[row]
            ours = impls.get("ours")
            ours_count = ours[2].get(counter) if ours else None
            for peer, value in impls.items():
                if peer != "ours":
                    add_count(row, peer, counter, ours_count,
                              value[2].get(counter) if value else None, most)
            continue
        if row in rows:
            impls = rows[row]
            ours = impls.get("ours")
            peers = {p: v for p, v in impls.items() if p != "ours"}
            for peer, value in peers.items():
                ratio = None
                if ours is not None and value is not None and value[0] > 0:
                    ratio = ours[0] / value[0]
                goal = goal_for(row, peer, peers)
                label = peer
                if goal is not None and faster_rule(row):
                    label = peer + " (faster peer)"
                add(row, label, ours and ours[0], value and value[0], ratio, goal)
        if row in threads:
            impls = threads[row]
            for impl, by_count in impls.items():
                one = by_count.get(1)
                for n in sorted(by_count):
                    if n == 1:
                        continue
                    value = by_count[n]
                    ratio = None
                    # Wall time per call across all threads, against one thread.
                    if one and value and one[1] and value[1]:
                        ratio = one[1] / value[1]
                    goal = None
                    if impl == "ours" and n == THREAD_GOAL[0] and cores >= THREAD_MIN_CORES \
                            and re.search(THREAD_GOAL_ROWS, row):
                        goal = THREAD_GOAL[1]
                    ours_ns = 1e9 / value[1] if value and value[1] else None
                    one_ns = 1e9 / one[1] if one and one[1] else None
                    add("%s %dT" % (row, n), "%s, 1 thread" % impl if impl == "ours"
                        else "%s 1T (info)" % impl, ours_ns, one_ns, ratio, goal)

    widths = [max(len(str(r[i])) for r in lines + [header]) for i in range(len(header))]
    out = []
    out.append("cores: %d (nproc)   host: %s   median over %d process(es) of the repetitions' "
               "median, ratio = ours / peer, lower is better"
               % (cores, context.get("host_name", "?"), processes))
    out.append("thread rows: wall time per call over all threads at N threads / at 1 thread "
               "(goal <= 0.33 means >= 3x throughput; applies with >= %d cores)"
               % THREAD_MIN_CORES)
    sep = "  "
    out.append(sep.join(h.ljust(w) for h, w in zip(header, widths)))
    out.append(sep.join("-" * w for w in widths))
    for r in lines:
        out.append(sep.join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    for row_re, note in NOTES:
        if any(re.search(row_re, row) for row in order):
            out.extend(textwrap.wrap(note, 100))
    out.append("goals met: %d, missed: %d" % (met, missed))
    print("\n".join(out))
    return 0 if missed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
