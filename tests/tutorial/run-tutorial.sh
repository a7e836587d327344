#!/usr/bin/env bash
# Follows docs/tutorial.md word for word: builds and installs the kit from
# this checkout (natively and for PowerPC), then, in an empty home directory,
# writes the files the tutorial shows, runs its commands and checks that they
# print what it shows. Afterwards the tutorial's project is built once more
# against a package installed with the multiarch library directory.
#   VOK_TUTORIAL_WORK  scratch directory (default build/tutorial)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${VOK_TUTORIAL_WORK:-$repo/build/tutorial}
rm -rf "$work"
mkdir -p "$work/home"

script=$work/tutorial.sh
{
    cat "$repo/tests/tutorial/session.bash"
    awk -f "$repo/tests/tutorial/extract.awk" "$repo/docs/tutorial.md"
} >"$script"

# The tutorial starts in the checkout, with a home of its own.
cd "$repo"
HOME=$work/home bash "$script"

echo "=== the tutorial's project against a multiarch installation"
multiarch=$work/multiarch
multiarch_tuple=$(c++ -print-multiarch 2>/dev/null || true)
multiarch_tuple=${multiarch_tuple:-x86_64-linux-gnu}
cmake --preset release -B "$multiarch/build" -DCMAKE_INSTALL_LIBDIR=lib/"$multiarch_tuple" >/dev/null
cmake --build "$multiarch/build" >/dev/null
cmake --install "$multiarch/build" --prefix "$multiarch/prefix" >/dev/null
test -f "$multiarch/prefix/lib/$multiarch_tuple/cmake/VokStub/VokStubConfig.cmake"
rm -rf "$multiarch/hello"
cp -r "$work/home/hello" "$multiarch/hello"
rm -rf "$multiarch/hello/build" "$multiarch/hello/build-ppc"
cmake -S "$multiarch/hello" -B "$multiarch/hello/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$multiarch/prefix" >/dev/null
cmake --build "$multiarch/hello/build"
ctest --test-dir "$multiarch/hello/build" --output-on-failure
echo "=== the tutorial passed"
