# The helpers of the script extract.awk makes from the tutorial (sourced
# first). Blocks run in one session: each in a subshell that stops at its
# first failing command, the directory it ends in carried to the next.
set -uo pipefail
VOK_TUTORIAL_STATE=$(mktemp -d)
trap 'rm -rf "$VOK_TUTORIAL_STATE"' EXIT
: >"$VOK_TUTORIAL_STATE/output"

fail() {
    echo "tutorial: $*" >&2
    exit 1
}

# run_block <n> run|fails <line>, the commands on standard input.
run_block() {
    local n=$1 kind=$2 line=$3 status
    cat >"$VOK_TUTORIAL_STATE/block"
    echo "=== docs/tutorial.md:$line"
    sed 's/^/$ /' "$VOK_TUTORIAL_STATE/block"
    (
        set -e
        # shellcheck disable=SC1091
        . "$VOK_TUTORIAL_STATE/block"
        pwd >"$VOK_TUTORIAL_STATE/cwd"
    ) >"$VOK_TUTORIAL_STATE/output" 2>&1
    status=$?
    cat "$VOK_TUTORIAL_STATE/output"
    if [ "$kind" = run ] && [ $status -ne 0 ]; then
        fail "the commands at line $line failed with status $status"
    elif [ "$kind" = fails ] && [ $status -eq 0 ]; then
        fail "the commands at line $line were to fail, and succeeded"
    fi
    if [ $status -eq 0 ]; then
        cd "$(cat "$VOK_TUTORIAL_STATE/cwd")" || fail "lost the session's directory"
    fi
}

# write_file <name> <line>, the contents on standard input.
write_file() {
    echo "=== docs/tutorial.md:$2: $1"
    mkdir -p "$(dirname "$1")"
    cat >"$1"
}

# check_output <line>, the expected lines on standard input.
check_output() {
    cat >"$VOK_TUTORIAL_STATE/expected"
    awk 'NR == FNR { if ($0 != "..." && $0 != "") want[++n] = $0; next }
         i < n && index($0, want[i + 1]) { i++ }
         END { if (i < n) { print "missing: " want[i + 1]; exit 1 } }' \
        "$VOK_TUTORIAL_STATE/expected" "$VOK_TUTORIAL_STATE/output" ||
        fail "the output shown at line $1 differs from what the commands printed"
}
