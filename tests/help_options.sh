# Sourced by the tests of the manual page and of the bash completion: what
# the built marrowleaf-cli's --help, and each subcommand's --help, name.
#   help_items CLI   prints one line per name: "COMMAND NAME", where COMMAND
#                    is "-" for the download (no subcommand) or the
#                    subcommand, and NAME an option (--format, -o) or, with
#                    COMMAND "subcommand", a subcommand's name.
# Only names are read, never the words around them, so the help may be
# reworded or translated freely.

# Option names in text on stdin, one a line: "-x" or "--name" standing alone
# (not "time-out", "UTF-8" or "1-16").
help_option_names() {
  grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u
}

help_items() {
  local cli=$1 help sub
  help=$("$cli" --help) || { echo "help_items: $cli --help failed" >&2; return 1; }
  # The usage block runs to the first empty line; in it, a line belongs to the
  # command named last ("marrowleaf-cli update ..."), continuation lines
  # included. The download's own lines, and everything after the block, are
  # the download's.
  local subcommands
  subcommands=$(printf '%s\n' "$help" | awk '
    /^[[:space:]]*$/ { exit }
    { if (match($0, /marrowleaf-cli[[:space:]]+[a-z][a-z0-9-]*/)) {
        word = substr($0, RSTART, RLENGTH); sub(/^marrowleaf-cli[[:space:]]+/, "", word); print word } }' |
    sort -u)
  printf '%s\n' "$help" | awk '
    BEGIN { in_usage = 1; own = 1 }
    in_usage && /^[[:space:]]*$/ { in_usage = 0 }
    in_usage && /marrowleaf-cli/ { own = !match($0, /marrowleaf-cli[[:space:]]+[a-z]/) }
    !in_usage || own { print }' | help_option_names | sed 's/^/- /'
  for sub in $subcommands; do
    echo "subcommand $sub"
    "$cli" "$sub" --help | help_option_names | sed "s/^/$sub /" ||
      { echo "help_items: $cli $sub --help failed" >&2; return 1; }
  done
}
