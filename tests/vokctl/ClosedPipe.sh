#!/usr/bin/env bash
# vokctl --as-default writing into a pipe whose reader stops after one line
# (vokctl ... | head -1): the write that finds the reader gone ends vokctl
# by SIGPIPE, which removes its private root first.
#   ClosedPipe.sh <work dir> <root> <vokctl> [emulator words...]
set -u
work=$1 root=$2
shift 2
rm -rf "$work"
mkdir -p "$work/tmp"
# More lines than a pipe holds, so that vokctl still writes when head is gone.
script=$work/lines.txt
for i in $(seq 20000); do
    echo "## line $i of a session longer than the pipe"
done >"$script"
echo "open 1 2" >>"$script"
TMPDIR=$work/tmp "${@:2}" "$1" --root "$root" --as-default rec --script "$script" 2>"$work/err" |
    head -1 >"$work/out"
status=${PIPESTATUS[0]}
left=$(ls -A "$work/tmp")
cat "$work/out" "$work/err"
[ "$status" -eq $((128 + $(kill -l PIPE))) ] || { echo "exit status $status, expected SIGPIPE's"; exit 1; }
[ -z "$left" ] || { echo "left behind in TMPDIR: $left"; exit 1; }
echo "SIGPIPE: status $status, private root removed"
