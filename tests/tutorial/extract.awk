# Turns docs/tutorial.md into a bash script that follows it word for word.
#   ```sh            commands, run in order in one session; they must succeed
#   ```sh fails      commands whose last one must fail
#   ```LANG file=F   the contents of file F (relative to the session's directory)
#   ```text output   lines the preceding commands must have printed, in this
#                    order, each as part of a line ("..." lines are skipped)
# Other blocks are left alone.
function flush_block() {
    if (kind == "run" || kind == "fails")
        printf "run_block %d %s %d <<'VOK_TUTORIAL_BLOCK'\n%sVOK_TUTORIAL_BLOCK\n", ++blocks, kind, start, body
    else if (kind == "file")
        printf "write_file %s %d <<'VOK_TUTORIAL_BLOCK'\n%sVOK_TUTORIAL_BLOCK\n", file, start, body
    else if (kind == "output")
        printf "check_output %d <<'VOK_TUTORIAL_BLOCK'\n%sVOK_TUTORIAL_BLOCK\n", start, body
}
/^```/ {
    if (inside) {
        flush_block()
        inside = 0
        next
    }
    inside = 1
    start = NR
    body = ""
    info = substr($0, 4)
    n = split(info, words, " ")
    kind = "skip"
    if (words[1] == "sh" && n == 1)
        kind = "run"
    else if (words[1] == "sh" && words[2] == "fails")
        kind = "fails"
    else if (words[1] == "text" && words[2] == "output")
        kind = "output"
    else if (words[2] ~ /^file=/) {
        kind = "file"
        file = substr(words[2], 6)
    }
    next
}
inside { body = body $0 "\n" }
END {
    if (inside) {
        print "echo 'tutorial: unterminated code block at line " start "' >&2; exit 1"
        exit 1
    }
}
