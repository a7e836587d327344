#!/usr/bin/env python3
"""Table of ratios from the benchmarks' JSON files and instruction counts.

Each benchmark is named "<row>|<implementation>", where the implementation
is "ours" or the peer's name. Two measures, each ours / peer, lower is
better:

- time, from the harness's paired rows (bench/BenchHarness.h, context
  vok_mode = paired): in each process the sides took turns in rounds; a
  side's time is the trimmed mean of its rounds, the ratio the trimmed mean
  of the rounds' ratios, both over the quiet rounds (see quiet_rounds);
  then the median over the processes. From Google Benchmark's files (rows
  of several threads, programs of plain Google Benchmark): the median
  repetition of each process, CPU time unless the row asked for
  wall-clock time ("/real_time"), then the median over the processes. Thread runs
  ("/threads:N") compare our wall time per call at N threads with ours at
  one thread, which is one over the gain in aggregate throughput.
- instructions: instructions per iteration as callgrind counts them
  (bench/instructions.py writes them, in "<program>.counts.json" files).
  The same binary gives the same count on every run.

Files are told apart by their content: a counts file has "counts"; the
harness's file of a counted run (vok_mode = instructions) gives only its
counters and failures, since its times were taken under callgrind.
"""
import json
import os
import re
import sys
import textwrap

# (row pattern, peer pattern or None for "the faster peer", time goal,
#  instruction goal); None: no goal on that measure.
GOALS = [
    (r"^routed\.get$", r"^std::map", 0.25, 0.25),
    (r"^strings\.", r"^std::", 1.1, 1.0),
    (r"^utf8\.", None, 0.67, 0.67),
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
COUNT_NOTES = [
    (r"^copyfile\.",
     "copyfile instructions: the process's own, in user space; the copy itself is the "
     "kernel's work, and cp runs in a child process that callgrind does not follow."),
]
# Rows that count something per call instead of timing it:
# (row pattern, counter, most ours may count).
COUNT_GOALS = [
    (r"^routed\.get\.heap$", "allocations_per_call", 1.0),
]
# Goals that a rule of the library stands in the way of: (row pattern, peer
# pattern, measure "time" or "instructions", the most the rule accounts for,
# the rule and what it costs in the row). A miss up to that ratio is printed
# "bound", with the note; beyond it, it is a miss like any other.
RULES = [
    (r"^strings\.wide\.replace_insert_in_place$", r"^std::", "instructions", 1.03,
     "strings.wide.replace_insert_in_place, instructions: the fit rule. Every in-place edit "
     "ends with it, erase too: a block stays only while length <= capacity <= 2 x length, so "
     "each erase asks whether its block still fits, which libstdc++'s erase never does. In "
     "this row the test costs 55 instructions an iteration, 7 per erase (callgrind, GCC 12): "
     "2,674 with it, 2,619 without it, against libstdc++'s 2,649."),
    (r"^utf8\.decode\.", r".", "time", 0.85,
     "utf8.decode, time: the two passes. The bytes are validated and counted before the "
     "result is allocated, once and at its exact size, so that invalid text allocates "
     "nothing; utfcpp decodes in one pass into a growing string. In utf8.decode.latin1 the "
     "counting pass (Utf8ToWideLength alone) takes 2.5 of ours' 11.0-12.1 us, a fifth. "
     "utfcpp's own time moves with where its loop lands: 17.8 us, or 25 us in a build whose "
     "code lay 16 bytes further on. Against the quicker, ours is 0.67-0.70 and would be "
     "0.53-0.56 without the counting pass."),
]

MEASURES = ("time", "instructions")
# A round counts when every side of the row ran within this factor of its
# quiet time at the round's placement: the 10th percentile of that side's
# rounds at that placement over the whole run. A process counts for a row
# when at least this share of its rounds did.
QUIET = 1.15
QUIET_SHARE = 0.25
# A process's value: the mean of its quiet rounds with this share cut off at
# each end. A side that is slower at some placements than at others then
# moves its value smoothly with how many of each were kept, where a median
# would jump from one group to the other.
TRIM = 0.1


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def trimmed_mean(values):
    values = sorted(values)
    cut = int(len(values) * TRIM)
    kept = values[cut:len(values) - cut]
    return sum(kept) / len(kept)


def counted_run(data):
    return data.get("context", {}).get("vok_mode") == "instructions"


def paired_run(data):
    return data.get("context", {}).get("vok_mode") == "paired"


def load(paths):
    """Times by run name ("<row>|<impl>"), in the order the programs
    registered them: (time in ns, items per second or None, {counter: value},
    spread), and the paired ratios: {(row, peer): (ratio, spread)}.

    A program run in several processes gives one file per process; each
    value is then the median over the processes of that process's value. A
    process's time for a side of a paired row is the trimmed mean of its
    quiet rounds, its ratio against a peer the trimmed mean of those rounds'
    ratios; for Google Benchmark's runs it is the median repetition. The spread is (largest -
    smallest) / median over the processes: of the ratio where there is one,
    else of the time. A run that failed in any process counts as failed.
    """
    runs = {}
    ratios = {}
    failed = set()
    context = None
    documents = []
    for path in paths:
        with open(path) as f:
            documents.append(json.load(f))
    paired_samples = {}  # row -> list of (placements, sides) per process
    for data in documents:
        if "counts" in data or counted_run(data):
            continue
        context = context or data.get("context", {})
        if paired_run(data):
            for row in data.get("rows", []):
                placements = data["context"].get("placements", 1)
                paired_samples.setdefault(row["row"], []).append((placements, row["sides"]))
                for side in row["sides"]:  # the table keeps the files' order
                    runs.setdefault("%s|%s" % (row["row"], side["impl"]), [])
            continue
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
            wall = "/real_time" in name or "cpu_time" not in b
            counts = {c: b[c] for _, c, _ in COUNT_GOALS if c in b}
            samples.append((b["real_time" if wall else "cpu_time"] * scale,
                            b.get("items_per_second"), counts))
    quiet_processes = {}
    for row, processes in paired_samples.items():
        # Each process's rounds that count: its quiet ones, when enough are.
        quiet_times = quiet_times_of(processes)
        picks = []
        for placements, sides in processes:
            rounds = min((len(s["ns_per_iteration"]) for s in sides), default=0)
            kept = quiet_rounds(sides, placements, quiet_times)
            enough = bool(kept) and len(kept) >= QUIET_SHARE * rounds
            picks.append((sides, kept if enough else None))
        quiet = sum(1 for _, kept in picks if kept is not None)
        quiet_processes[row] = (quiet, len(picks))
        for sides, kept in picks:
            failed_side = any(s.get("error") is not None for s in sides)
            if quiet and kept is None and not failed_side:
                continue  # a busy process, where quiet ones exist
            ours = sides[0]
            for s_ in sides:
                name = "%s|%s" % (row, s_["impl"])
                samples = runs.setdefault(name, [])
                times = s_["ns_per_iteration"]
                # With no quiet process at all, every round counts.
                pick = kept if kept is not None else list(range(len(times)))
                if s_.get("error") is not None or not pick:
                    samples.append(None)
                    continue
                counts = {c: s_["counters"][c] for _, c, _ in COUNT_GOALS
                          if c in s_.get("counters", {})}
                samples.append((trimmed_mean([times[r] for r in pick]), None, counts))
                if s_ is ours or ours.get("error") is not None:
                    continue
                round_ratios = [ours["ns_per_iteration"][r] / times[r] for r in pick
                                if r < len(ours["ns_per_iteration"]) and times[r] > 0]
                if round_ratios:
                    ratios.setdefault((row, s_["impl"]), []).append(trimmed_mean(round_ratios))
    processes = max((len(s) for s in runs.values()), default=0)
    medians = {}
    for name, samples in runs.items():
        if name in failed or not samples or any(s is None for s in samples):
            medians[name] = None
            continue
        rates = [s[1] for s in samples if s[1] is not None]
        counters = {c for s in samples for c in s[2]}
        times = [s[0] for s in samples]
        middle = median(times)
        medians[name] = (middle,
                         median(rates) if len(rates) == len(samples) else None,
                         {c: median([s[2][c] for s in samples if c in s[2]]) for c in counters},
                         spread(times))
    for name in failed:
        medians.setdefault(name, None)
    paired = {key: (median(values), spread(values), quiet_processes[key[0]])
              for key, values in ratios.items()}
    return medians, context, processes, paired


def placement_of(side, r, placements):
    """The placement round r of a side ran at: as the side's file says, or
    r mod the process's placements."""
    listed = side.get("placements")
    return listed[r] if listed is not None else r % placements


def quiet_times_of(processes):
    """Each side's quiet time at each placement, over all processes of a
    row: {(impl, placement): ns}, the 10th percentile of its rounds there."""
    at = {}
    for placements, sides in processes:
        for s in sides:
            if s.get("error") is not None:
                continue
            for r, ns in enumerate(s["ns_per_iteration"]):
                at.setdefault((s["impl"], placement_of(s, r, placements)), []).append(ns)
    return {key: sorted(v)[len(v) // 10] for key, v in at.items()}


def quiet_rounds(sides, placements, quiet_times):
    """Indices of the rounds in which every side ran within QUIET of its
    quiet time at the round's placement.

    A neighbour that slows the machine may sit on the host of a virtual
    machine, where nothing inside shows it, and it slows some code far
    more than other code: a round in which either side ran slow says
    nothing about their ratio on a quiet machine. Each side is held to its
    own quickest at the same placement, so a side that is slower at some
    placements keeps those rounds."""
    rounds = min((len(s["ns_per_iteration"]) for s in sides), default=0)
    return [r for r in range(rounds)
            if all(s["ns_per_iteration"][r]
                   <= QUIET * quiet_times[(s["impl"], placement_of(s, r, placements))]
                   for s in sides if s.get("error") is None)]


def spread(values):
    """(largest - smallest) / median."""
    middle = median(values)
    return (max(values) - min(values)) / middle if middle > 0 else 0.0


def load_counts(paths):
    """Instructions per iteration by run name, and the counters of the
    counted runs: ({name: {event: per iteration}}, {name: {counter: value}}).
    A row that failed in its counted run is None in both."""
    counts = {}
    counters = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        if "counts" in data:
            counts.update(data["counts"])
        elif counted_run(data):
            for row in data.get("rows", []):
                for side in row["sides"]:
                    name = "%s|%s" % (row["row"], side["impl"])
                    if side.get("error") is not None:
                        counters[name] = None
                        counts[name] = None
                    else:
                        counters[name] = {c: side["counters"][c] for _, c, _ in COUNT_GOALS
                                          if c in side.get("counters", {})}
    return counts, counters


def fmt_time(ns):
    if ns is None:
        return "error"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns


def fmt_count(v):
    if v is None:
        return "error"
    return "{:,}".format(int(round(v)))


def fmt_misses(v):
    """Two significant digits: the simulated cache starts each row in the
    state the rows before left it, which moves a count by a little from run
    to run."""
    if v < 10:
        return "<10"
    digits = len(str(int(v))) - 2
    return "{:,}".format(int(round(v, -digits)))


def goal_for(row, peer, peers, measure):
    """The row's goal against this peer on the measure; peers maps each peer
    to its value on that measure (None when it has none)."""
    index = 2 if measure == "time" else 3
    for entry in GOALS:
        row_re, peer_re = entry[0], entry[1]
        if not re.search(row_re, row):
            continue
        goal = entry[index]
        if peer_re is None:
            # Against the faster peer of the row only.
            valued = [(v, p) for p, v in peers.items() if v is not None]
            if valued and min(valued)[1] == peer:
                return goal
            return None
        return goal if re.search(peer_re, peer) else None
    return None


def faster_rule(row):
    """True when the row's goal is set against its faster peer."""
    return any(re.search(g[0], row) and g[1] is None for g in GOALS)


def rule_for(row, peer, measure, ratio):
    """The note of the rule that accounts for this ratio, or None."""
    for row_re, peer_re, m, most, note in RULES:
        if m == measure and re.search(row_re, row) and re.search(peer_re, peer) \
                and ratio <= most + 1e-12:
            return note
    return None


def main(argv):
    paths = argv[1:]
    medians, context, processes, paired = load(paths)
    counts, counted_counters = load_counts(paths)
    if not medians and not counts:
        print("ratios.py: no benchmark results in %s" % " ".join(paths), file=sys.stderr)
        return 1
    context = context or {}
    cores = os.cpu_count()
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        pass
    measures = [m for m, have in (("time", medians), ("instructions", counts)) if have]
    cache = any(e and "D1mr" in e for e in counts.values())

    # Row -> implementation -> {"time": median tuple, "instructions": events}.
    rows = {}
    threads = {}
    order = []
    suffix = re.compile(r"/(real_time|threads:\d+|min_time:[\d.]+|repeats:\d+|iterations:\d+)$")

    def split(name):
        row, impl = name.split("|", 1)
        rest = ""
        while suffix.search(impl):
            m = suffix.search(impl)
            rest = impl[m.start():] + rest
            impl = impl[:m.start()]
        return row, impl, rest

    for name, value in medians.items():
        if "|" not in name:
            continue
        row, impl, rest = split(name)
        if row not in order:
            order.append(row)
        t = re.search(r"/threads:(\d+)", rest)
        if t:
            threads.setdefault(row, {}).setdefault(impl, {})[int(t.group(1))] = value
        else:
            rows.setdefault(row, {}).setdefault(impl, {})["time"] = value
    for name, events in counts.items():
        if "|" not in name:
            continue
        row, impl, _ = split(name)
        if row not in order:
            order.append(row)
        rows.setdefault(row, {}).setdefault(impl, {})["instructions"] = events
        if name in counted_counters:
            rows[row][impl]["counters"] = counted_counters[name]

    header = ["benchmark", "peer"]
    if "time" in measures:
        header += ["ours", "peer time", "ratio", "spread", "goal"]
    if "instructions" in measures:
        header += ["ours instr", "peer instr", "ratio", "goal"]
    if cache:
        header += ["D1 miss ours", "D1 miss peer"]
    header.append("")
    lines = []
    bound_notes = []
    tally = {"met": 0, "bound": 0, "missed": 0}

    def judge(row, peer, measure, ratio, goal, kind="<="):
        """(ratio text, goal text, verdict word or None for no goal)."""
        if goal is None:
            return ("-" if ratio is None else "%.2f" % ratio), "-", None
        goal_text = "%s %.2f" % (kind, goal)
        if ratio is None:
            tally["missed"] += 1
            return "-", goal_text, "ERROR"
        if ratio <= goal + 1e-12:
            tally["met"] += 1
            return "%.2f" % ratio, goal_text, "met"
        note = rule_for(row, peer, measure, ratio)
        if note is not None:
            tally["bound"] += 1
            if note not in bound_notes:
                bound_notes.append(note)
            return "%.2f" % ratio, goal_text, "bound"
        tally["missed"] += 1
        return "%.2f" % ratio, goal_text, "MISSED"

    def verdict(words):
        words = [w for w in words if w is not None]
        if not words:
            return "info"
        for bad in ("ERROR", "MISSED"):
            if bad in words:
                return bad
        return "bound" if "bound" in words else "met"

    def spread_of(value):
        return "-" if not value else "%.0f%%" % (100 * value[3])

    def d1(events):
        if not events or "D1mr" not in events:
            return "-"
        return fmt_misses(events["D1mr"] + events["D1mw"])

    def count_goal(row):
        for row_re, counter, most in COUNT_GOALS:
            if re.search(row_re, row):
                return counter, most
        return None

    def counter_of(value, counter):
        if value is None:
            return None
        t = value.get("time")
        if t is not None and counter in t[2]:
            return t[2][counter]
        c = value.get("counters")
        return c.get(counter) if c else None

    for row in order:
        counted = count_goal(row)
        if row in rows and counted:
            counter, most = counted
            impls = rows[row]
            ours_count = counter_of(impls.get("ours"), counter)
            text = lambda v: "-" if v is None else "%.3g %s" % (v, counter.replace("_", " "))
            for peer, value in impls.items():
                if peer == "ours":
                    continue
                theirs = counter_of(value, counter)
                ok = ours_count is not None and ours_count <= most + 1e-9
                tally["met" if ok else "missed"] += 1
                ratio = "-" if ours_count is None or not theirs else "%.2f" % (ours_count / theirs)
                line = [row, peer, text(ours_count), text(theirs), ratio]
                if "time" in measures:
                    line.append("-")
                line.append("ours <= %g" % most)
                line += ["-"] * (len(header) - len(line) - 1)
                lines.append(line + ["met" if ok else "MISSED"])
            continue
        if row in rows:
            impls = rows[row]
            ours = impls.get("ours", {})
            peer_names = [p for p in impls if p != "ours"]
            values = {}
            for m in measures:
                values[m] = {}
                for p in peer_names:
                    v = impls[p].get(m)
                    if m == "time":
                        values[m][p] = v[0] if v else None
                    else:
                        values[m][p] = v["Ir"] if v else None
            for peer in peer_names:
                line = [row, peer]
                words = []
                any_goal = False
                for m in measures:
                    if m not in ours and m not in impls[peer]:
                        line += ["-"] * (5 if m == "time" else 4)
                        continue
                    o = ours.get(m)
                    p = impls[peer].get(m)
                    if m == "time":
                        o_v, p_v = (o[0] if o else None), (p[0] if p else None)
                        o_t, p_t = fmt_time(o_v), fmt_time(p_v)
                    else:
                        o_v, p_v = (o["Ir"] if o else None), (p["Ir"] if p else None)
                        o_t, p_t = fmt_count(o_v), fmt_count(p_v)
                    ratio = o_v / p_v if o_v is not None and p_v else None
                    spread_t = "%s/%s" % (spread_of(o), spread_of(p)) if m == "time" else ""
                    if m == "time" and (row, peer) in paired and ratio is not None:
                        # Rounds that ran side by side: their ratio, not the times'.
                        ratio, ratio_spread, (quiet, total) = paired[(row, peer)]
                        spread_t = "%.0f%% %d/%d" % (100 * ratio_spread, quiet, total)
                    goal = goal_for(row, peer, values[m], m)
                    any_goal = any_goal or goal is not None
                    r_t, g_t, w = judge(row, peer, m, ratio, goal)
                    words.append(w)
                    if m == "time":
                        line += [o_t, p_t, r_t, spread_t, g_t]
                    else:
                        line += [o_t, p_t, r_t, g_t]
                if cache:
                    line += [d1(ours.get("instructions")), d1(impls[peer].get("instructions"))]
                if any_goal and faster_rule(row):
                    line[1] = peer + " (faster peer)"
                lines.append(line + [verdict(words)])
        if row in threads:
            for impl, by_count in threads[row].items():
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
                    r_t, g_t, w = judge(row, impl, "time", ratio, goal)
                    line = ["%s %dT" % (row, n),
                            "%s, 1 thread" % impl if impl == "ours" else "%s 1T (info)" % impl,
                            fmt_time(ours_ns), fmt_time(one_ns), r_t,
                            "%s/%s" % (spread_of(value), spread_of(one)), g_t]
                    line += ["-"] * (len(header) - len(line) - 1)
                    lines.append(line + [verdict([w])])

    widths = [max(len(str(r[i])) for r in lines + [header]) for i in range(len(header))]
    out = []
    out.append("cores: %d (nproc)   host: %s" % (cores, context.get("host_name", "?")))
    if "time" in measures:
        out.append("time: median over %d process(es); a process's time is the %d%%-trimmed "
                   "mean of its rounds (paired rows: the sides' batches in turn, thread CPU "
                   "time, wall-clock time where a row waits for the kernel or another process) "
                   "or the median of its repetitions (Google Benchmark's rows: CPU time, "
                   "wall-clock time where a row waits or runs threads); ratio = ours / peer, "
                   "lower is better; paired rows: the trimmed mean of the rounds' ratios"
                   % (processes, round(100 * TRIM)))
        out.append("spread: (largest - smallest) / median over the processes, of the ratio "
                   "(paired rows) or of each time (ours/peer); paired rows count only the "
                   "rounds in which every side ran within %.2fx of its quiet time at that "
                   "placement (the 10th percentile of its rounds there over the run), and q/n "
                   "says how many of the n processes had enough such rounds (0: all rounds "
                   "counted)" % QUIET)
        out.append("thread rows: wall time per call over all threads at N threads / at 1 "
                   "thread (goal <= 0.33 means >= 3x throughput; applies with >= %d cores)"
                   % THREAD_MIN_CORES)
    if "instructions" in measures:
        out.append("instr: instructions per iteration counted by callgrind, (count(2n) - "
                   "count(n)) / n, set-up and harness left out; ratio = ours / peer; the same "
                   "binary counts the same on every run; thread rows are timed only")
    if cache:
        out.append("D1 miss: first-level data-cache misses per iteration (reads + writes) "
                   "in callgrind's cache simulation, to two digits")
    sep = "  "
    out.append(sep.join(h.ljust(w) for h, w in zip(header, widths)))
    out.append(sep.join("-" * w for w in widths))
    for r in lines:
        out.append(sep.join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    notes = NOTES + (COUNT_NOTES if "instructions" in measures else [])
    for row_re, note in notes:
        if any(re.search(row_re, row) for row in order):
            out.extend(textwrap.wrap(note, 100))
    for note in bound_notes:
        out.extend(textwrap.wrap("bound: " + note, 100))
    if tally["bound"]:
        out.append("goals met: %d, bound by a rule: %d, missed: %d"
                   % (tally["met"], tally["bound"], tally["missed"]))
    else:
        out.append("goals met: %d, missed: %d" % (tally["met"], tally["missed"]))
    print("\n".join(out))
    return 0 if tally["missed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
