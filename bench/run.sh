#!/bin/sh
# Builds the bench preset, runs every benchmark program in several fresh
# processes, each with repetitions interleaved at random (so that ours and
# its peer see the same machine), and prints one table of ratios, ours /
# peer, from the median over the processes of each process's median.
# Several processes because where a process's heap and stack land is drawn
# once per process (address-space randomization) and moves a copy-bound row
# by a fifth and more, either way; repetitions inside one process keep that
# draw.
#
#   bench/run.sh                  all programs
#   bench/run.sh strings utf8     only these (routed, strings, utf8, copyfile, load, explore)
#
# explore prints a table of its own: how fast the schedule explorer goes
# through the stub's scenarios (schedules per scenario and per second, and
# whether each space was exhausted or cut by the preemption bound), from the
# optimized build of the explore preset.
#
# load needs the stub's target form: it builds vokstub_target of the ppc-dkm
# preset first (the PowerPC cross compiler), or takes VOK_BENCH_TARGET_STUB.
#
# VOK_BENCH_PROCESSES (default 9), VOK_BENCH_REPETITIONS (per process,
# default 3) and VOK_BENCH_MIN_TIME (seconds per repetition, default 0.1;
# copyfile takes at least 0.5) tune the run;
# VOK_BENCH_KEEP=1 keeps the JSON files.
set -eu

processes=${VOK_BENCH_PROCESSES:-9}
reps=${VOK_BENCH_REPETITIONS:-3}
for n in "$processes" "$reps"; do
    case $n in
    '' | *[!0-9]* | 0*)
        echo "bench/run.sh: VOK_BENCH_PROCESSES and VOK_BENCH_REPETITIONS take a whole number from 1 up, not '$n'" >&2
        exit 2
        ;;
    esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${VOK_BENCH_JOBS:-8}" >/dev/null

min_time=${VOK_BENCH_MIN_TIME:-0.1}
programs=${*:-routed strings utf8 copyfile load explore}
case " $programs " in
*" explore "*)
    cmake --preset explore >/dev/null
    cmake --build --preset explore -j "${VOK_BENCH_JOBS:-8}" >/dev/null
    build/explore/tests/stub/explore/stub_explore --table || exit 1
    programs=$(echo " $programs " | sed 's/ explore / /')
    [ -n "${programs# }" ] || exit 0
    ;;
esac
case " $programs " in
*" load "*)
    if [ -z "${VOK_BENCH_TARGET_STUB:-}" ]; then
        cmake --preset ppc-dkm >/dev/null
        cmake --build build/ppc-dkm --target vokstub_target -j "${VOK_BENCH_JOBS:-8}" >/dev/null
        VOK_BENCH_TARGET_STUB=$root/build/ppc-dkm/target/c/tarva/system/vokstub.out
        export VOK_BENCH_TARGET_STUB
    fi
    ;;
esac
out=$(mktemp -d "${TMPDIR:-/tmp}/vok-bench.XXXXXX")

for name in $programs; do
    t=$min_time
    if [ "$name" = copyfile ]; then
        t=$(python3 -c "print(max($min_time, 0.5))")
    fi
    echo "running ${name}_bench ($processes processes, $reps repetitions each)..." >&2
    p=1
    while [ "$p" -le "$processes" ]; do
        "build/bench/bench/${name}_bench" \
            --benchmark_repetitions="$reps" \
            --benchmark_enable_random_interleaving=true \
            --benchmark_report_aggregates_only=true \
            --benchmark_min_time="$t" \
            --benchmark_out="$out/$name.$p.json" --benchmark_out_format=json \
            >"$out/$name.log" 2>&1 || {
            cat "$out/$name.log" >&2
            echo "${name}_bench failed" >&2
            exit 1
        }
        files="${files:-} $out/$name.$p.json"
        p=$((p + 1))
    done
done

status=0
python3 bench/ratios.py $files || status=$?
if [ "${VOK_BENCH_KEEP:-0}" = 1 ]; then
    echo "JSON kept in $out" >&2
else
    rm -rf "$out"
fi
exit $status
