#!/usr/bin/env bash
# A signal during an --as-default call: vokctl removes its private root and
# ends with 128 + the signal's number, as a process the signal ended.
#   SignalDuringCall.sh <signal> <work dir> <root> <vokctl> [emulator words...]
set -u
# Job control: a background job of a script would otherwise start with
# SIGINT ignored.
set -m
# The signals that dump core must not leave a core file.
ulimit -c 0
signal=$1 work=$2 root=$3
shift 3
rm -rf "$work"
mkdir -p "$work/tmp"
ready=$work/ready
TMPDIR=$work/tmp VOKCTL_FIXTURE_READY=$ready "${@:2}" "$1" --root "$root" --as-default waits open 1 2 \
    >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 600); do
    [ -e "$ready" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
[ -e "$ready" ] || { echo "the call never started"; cat "$work/out"; exit 1; }
ls "$work/tmp" | grep -q '^vokctl-root-' || { echo "no private root while the call runs"; exit 1; }
kill -s "$signal" "$pid"
wait "$pid"
status=$?
want=$((128 + $(kill -l "$signal")))
left=$(ls -A "$work/tmp")
cat "$work/out"
[ "$status" -eq "$want" ] || { echo "exit status $status, expected $want"; exit 1; }
[ -z "$left" ] || { echo "left behind in TMPDIR: $left"; exit 1; }
echo "SIG$signal: status $status, private root removed"
