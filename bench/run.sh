#!/bin/sh
# Builds the bench preset, runs every benchmark program and prints one table
# of ratios, ours / peer, on one measure or both:
#
#   bench/run.sh [--times] [--instructions] [program...]
#
#   --times          (the default) time each row: every row runs in a fresh
#                    process of its own, once in each of several rounds, the
#                    rows of a round in random order; inside the process the
#                    row's sides take turns in paired rounds (bench/BenchHarness.h),
#                    and the row's ratio is the median over the processes of
#                    each process's ratio, the trimmed mean of its quiet rounds'
#                    ratios (bench/ratios.py)
#   --instructions   count each row's instructions per iteration under
#                    callgrind, with its cache simulation (bench/instructions.py):
#                    the same binary gives the same counts on every run
#   both             one table with both measures side by side
#   program...       only these (routed, strings, utf8, copyfile, load, explore)
#
# explore prints a table of its own, with the timed run: how fast the
# schedule explorer goes through the stub's scenarios (schedules per scenario
# and per second, and whether each space was exhausted or cut by the
# preemption bound), from the optimized build of the explore preset. It has
# no instructions to count.
#
# A fresh process per row, so that each side's thread gets a fresh heap:
# ours and the peer then find their blocks at the same places, whatever ran
# before.
#
# load needs the stub's target form: it builds vokstub_target of the ppc-dkm
# preset first (the PowerPC cross compiler), or takes VOK_BENCH_TARGET_STUB.
#
# VOK_BENCH_PROCESSES (processes per row, default 9) and VOK_BENCH_MIN_TIME
# (measured seconds per side and process, default 0.2) tune the timed run;
# VOK_BENCH_BUILD_DIR=<dir> takes the programs of a bench build there as
# they are, without building; VOK_BENCH_KEEP=1 keeps the JSON files. The
# exit status is 1 when a goal is missed.
set -eu

times=0
instructions=0
programs=
for a in "$@"; do
    case $a in
    --times) times=1 ;;
    --instructions) instructions=1 ;;
    -*)
        echo "bench/run.sh: unknown option '$a' (--times, --instructions)" >&2
        exit 2
        ;;
    *) programs="$programs $a" ;;
    esac
done
[ "$times$instructions" = 00 ] && times=1

processes=${VOK_BENCH_PROCESSES:-9}
case $processes in
'' | *[!0-9]* | 0*)
    echo "bench/run.sh: VOK_BENCH_PROCESSES takes a whole number from 1 up, not '$processes'" >&2
    exit 2
    ;;
esac
if [ "$instructions" = 1 ] && ! command -v valgrind >/dev/null; then
    echo "bench/run.sh: --instructions needs valgrind (package valgrind)" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -n "${VOK_BENCH_BUILD_DIR:-}" ]; then
    bin=$(cd "$VOK_BENCH_BUILD_DIR" && pwd)/bench
else
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j "${VOK_BENCH_JOBS:-8}" >/dev/null
    bin=$root/build/bench/bench
fi

min_time=${VOK_BENCH_MIN_TIME:-0.2}
programs=${programs:-routed strings utf8 copyfile load explore}
case " $programs " in
*" explore "*)
    if [ "$times" = 1 ]; then
        cmake --preset explore >/dev/null
        cmake --build --preset explore -j "${VOK_BENCH_JOBS:-8}" >/dev/null
        build/explore/tests/stub/explore/stub_explore --table || exit 1
    fi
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
files=

if [ "$instructions" = 1 ]; then
    echo "counting instructions under callgrind:$programs..." >&2
    paths=
    for name in $programs; do
        paths="$paths $bin/${name}_bench"
    done
    # shellcheck disable=SC2086 # the paths are words
    python3 bench/instructions.py --cache-sim --out "$out/counts" $paths >"$out/counts.list" || {
        echo "bench/run.sh: counting failed" >&2
        exit 1
    }
    files="$files $(cat "$out/counts.list")"
fi

if [ "$times" = 1 ]; then
    # One line per row: program, index of the row in its program, name. A
    # program of plain Google Benchmark (no --vok_list) is one row, "*",
    # run whole with repetitions of its own.
    : >"$out/rows"
    for name in $programs; do
        if "$bin/${name}_bench" --vok_list >"$out/list" 2>/dev/null; then
            awk -v p="$name" '{ printf "%s\t%03d\t%s\n", p, NR, $0 }' "$out/list" >>"$out/rows"
        else
            printf '%s\t000\t*\n' "$name" >>"$out/rows"
        fi
    done
    echo "timing $(wc -l <"$out/rows") rows, each in $processes fresh processes..." >&2
    p=1
    while [ "$p" -le "$processes" ]; do
        round=$(printf %03d "$p")
        shuf "$out/rows" >"$out/order"
        while IFS="$(printf '\t')" read -r name index row; do
            if [ "$row" = "*" ]; then
                set -- --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
                    --benchmark_enable_random_interleaving=true \
                    --benchmark_min_time="$(python3 -c "print($min_time / 2)")" \
                    --benchmark_out="$out/$name.$index.$round.json" --benchmark_out_format=json
            else
                set -- --vok_row="$row" --vok_min_time="$min_time" \
                    --vok_out="$out/$name.$index.$round.json"
            fi
            "$bin/${name}_bench" "$@" >"$out/$name.log" 2>&1 </dev/null || {
                cat "$out/$name.log" >&2
                echo "${name}_bench failed on $row" >&2
                exit 1
            }
        done <"$out/order"
        p=$((p + 1))
    done
    # In the programs' own order, and in each the rows', so that the table is too.
    for name in $programs; do
        files="$files $(ls "$out/$name".[0-9]*.json | tr '\n' ' ')"
    done
fi

status=0
# shellcheck disable=SC2086 # the files are words
python3 bench/ratios.py $files || status=$?
if [ "${VOK_BENCH_KEEP:-0}" = 1 ]; then
    echo "JSON kept in $out" >&2
else
    rm -rf "$out"
fi
exit $status
