#!/usr/bin/env bash
# The main job: build the stub module, the sample server modules and the
# sample legacy component, then run a scripted session with vokctl that
# routes calls to them through the host emulation of the target.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VOK_DEMO_BUILD:-$here/build/demo}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target vokctl vokstub vok_samples

echo
echo "Target root: $build/target  (the host directory that stands for the target's /)"
ls "$build/target/c/tarva/system"
echo
# Legacy-path failures are trace lines; level 1 shows them.
# vokctl exits 1 because the session includes failing calls on purpose.
status=0
"$build/tools/vokctl/vokctl" --root "$build/target" --trace-flags 1 \
  --script "$here/tools/demo-session.txt" || status=$?
if [ "$status" -gt 1 ]; then
  echo "vokctl failed with status $status" >&2
  exit "$status"
fi
