#!/usr/bin/env bash
# The bash completion of marrowleaf-cli: sourced in a plain bash (no
# bash-completion package needed), it completes formats, subcommands, rule
# files and folders, and offers every option the built program's --help (and
# each subcommand's --help) names.
#   tests/completion_test.sh CLI COMPLETION_SCRIPT
set -euo pipefail
cli=$(realpath "$1")
script=$(realpath "$2")
source "$(dirname "$0")/help_options.sh"
source "$script"
fail=0
bad() { echo "completion test: $*" >&2; fail=1; }

# complete WORD...: the completions offered for the last word, sorted, one a line.
complete_words() {
  COMP_WORDS=(marrowleaf-cli "$@")
  COMP_CWORD=$#
  COMP_LINE="marrowleaf-cli $*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _marrowleaf_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {  # expect "WORDS" "EXPECTED (space-separated, sorted)"
  local words=$1 want=$2 got
  local -a list
  read -ra list <<<"$words"
  # A trailing space (or nothing): completing a new, empty word.
  [[ -z $words || $words == *" " ]] && list+=("")
  got=$(complete_words "${list[@]}" | tr '\n' ' ' | sed 's/ $//')
  [[ $got == "$want" ]] || bad "marrowleaf-cli $words<TAB>: got [$got], want [$want]"
}

items=$(help_items "$cli")
[[ -n $items ]] || { echo "completion test: $cli --help named nothing" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/marrowleaf-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir novels
touch rule.txt other.txt book.epub
complete -p marrowleaf-cli >/dev/null || bad "no completion registered for marrowleaf-cli"

expect "--format " "epub txt txt-utf8"
expect "--format t" "txt txt-utf8"
expect "--format=e" "epub"
expect "" "check infer novels other.txt rule.txt shelf update"
expect "u" "update"
expect "check " "novels other.txt rule.txt"
expect "-o " "novels"
expect "update --a" "--all"
expect "shelf --f" "--failed"
expect "check --j" "--json"
expect "rule.txt --no" "--no-bookshelf"

# Every option the program names is offered after its command.
while read -r command name; do
  case $command in
    -) words="-" ;;
    subcommand) continue ;;
    *) words="$command -" ;;
  esac
  # shellcheck disable=SC2086
  complete_words $words | grep -qxF -- "$name" ||
    bad "marrowleaf-cli ${command/#-/}${command:+ }-<TAB> does not offer $name"
done <<<"$items"
while read -r command name; do
  [[ $command == subcommand ]] || continue
  complete_words "" | grep -qxF -- "$name" || bad "marrowleaf-cli <TAB> does not offer subcommand $name"
done <<<"$items"

((fail == 0)) || exit 1
echo "completion test: ok"
