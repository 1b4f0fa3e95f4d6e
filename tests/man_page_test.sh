#!/usr/bin/env bash
# The manual page of marrowleaf-cli says everything its --help says: every
# subcommand the built program's --help names has a section (.SS) of its own
# in 子命令, every option of a subcommand's --help appears in that section,
# and every option of the download's --help appears in 选项. Names only, read
# from the built program, so a new option or subcommand fails this test until
# the page describes it, in whatever language the help is written.
#   tests/man_page_test.sh CLI PAGE.1
set -euo pipefail
cli=$1
page=$2
source "$(dirname "$0")/help_options.sh"
fail=0
missing() { echo "man page test: $*" >&2; fail=1; }

# The page's text without roff's escapes: \- is "-", fonts and break points go.
plain=$(sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/\\f\[[^]]*\]//g; s/\\[:&c]//g' "$page")
# The lines of one section: from a heading matching $1 to the next heading
# of the same or a higher level.
section() {
  printf '%s\n' "$plain" | awk -v heading="$1" -v level="$2" '
    $0 ~ "^\\.(SH|SS)" { if (inside && ($1 == ".SH" || level == "SS")) inside = 0 }
    $0 ~ heading { inside = 1; next }
    inside { print }'
}
has_option() {  # has_option TEXT OPTION
  printf '%s\n' "$1" | grep -qE -- "(^|[^A-Za-z0-9_-])$2([^A-Za-z0-9_-]|$)"
}

items=$(help_items "$cli")
[[ -n $items ]] || { echo "man page test: $cli --help named nothing" >&2; exit 1; }
options_section=$(section '^\.SH "?选项' SH)
[[ -n $options_section ]] || missing "the page has no section 选项"
while read -r command name; do
  if [[ $command == - ]]; then
    has_option "$options_section" "$name" || missing "option $name of marrowleaf-cli --help is not in 选项"
  elif [[ $command == subcommand ]]; then
    [[ -n $(section "^\\.SS \"?$name\"?\$" SS) ]] ||
      missing "subcommand $name has no section (.SS $name) in the page"
  else
    has_option "$(section "^\\.SS \"?$command\"?\$" SS)" "$name" ||
      missing "option $name of marrowleaf-cli $command --help is not in the page's section $command"
  fi
done <<<"$items"
if ((fail)); then
  echo "man page test: docs/$(basename "$page") lacks what --help says (above)" >&2
  exit 1
fi
echo "man page test: $(grep -c . <<<"$items") names of --help, all in $(basename "$page")"
