#!/usr/bin/env bash
# The bash completion, sourced, completes as a user types, and knows every
# subcommand and option that gatewayctl's help lists (so that a new one is
# not forgotten in it).
#   check_completion.sh COMPLETION GATEWAYCTL
set -uo pipefail
completion=$1 gatewayctl=$2
# shellcheck disable=SC1090
source "$completion" || { echo "cannot source $completion"; exit 1; }
registered=$(complete -p gatewayctl) || { echo "no completion for gatewayctl"; exit 1; }
function=${registered##*-F }
function=${function%% *}
failed=0

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/conf" && touch "$scratch/config.blob"

# What the completion offers for the command line typed so far (the last word
# is the one being completed).
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" gatewayctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local want=$1
  shift
  local got
  got=$(offers "$@")
  if [[ $got != "$want" ]]; then
    echo "completing '$*': got '$got', want '$want'"
    failed=1
  fi
}

expect "list" gatewayctl td l
expect "cache doctor expand help session td types" gatewayctl ""
expect "add apply drive fill list plan remove set show" gatewayctl help td ""
expect "cache doctor expand session td types" gatewayctl help ""
expect "--dry-run" gatewayctl td apply /tmp --d
expect "--dry-run --fix --help --json" gatewayctl doctor "$scratch/conf" --
expect "$scratch/conf $scratch/config.blob" gatewayctl doctor "$scratch/c"
expect "set show" gatewayctl cache s
expect "add remove" gatewayctl td drive ""
expect "--drive --dry-run" gatewayctl td add /tmp srv1 lsu1 --d
expect "$scratch/conf" gatewayctl td add /tmp srv1 lsu1 --drive "$scratch/c"
expect "--blob --filter --help --json" gatewayctl td list /tmp --
expect "--keep" gatewayctl session amazon_raw:b --k
expect "--log --lsu" gatewayctl session amazon_raw:b --size 4096 --l
expect "" gatewayctl session amazon_raw:b --lsu ""
expect "" gatewayctl expand ""
expect "$scratch/conf" gatewayctl session a:b --store "$scratch/c"
expect "$scratch/config.blob" gatewayctl td apply "$scratch/conf" "$scratch/config.b"
# An option value that names a subcommand is a value.
expect "--catalogue --help --json" gatewayctl types --catalogue td --

# Every subcommand and option of the help is in the completion.
check_help() {
  local command=$1 help words
  read -r -a path <<<"${command#gatewayctl}"
  help=$("$gatewayctl" "${path[@]}" --help) || { echo "$command --help failed"; failed=1; return; }
  words=" ${_gatewayctl_words[$command]} "
  local section="" line name
  while IFS= read -r line; do
    case $line in
      Options:*) section=options; continue ;;
      Subcommands:*) section=subcommands; continue ;;
      Positionals:*|"") section=""; continue ;;
    esac
    [[ $line == "  "* ]] || { section=""; continue; }
    read -r name _ <<<"$line"
    case $section in
      options)
        # "-h,--help" or "--store TEXT": the long name.
        name=${name##*,}
        [[ $name == --* ]] || continue ;;
      subcommands) ;;
      *) continue ;;
    esac
    if [[ $words != *" $name "* ]]; then
      echo "'$command' has $name in its help but not in the completion"
      failed=1
    fi
    if [[ $section == subcommands ]]; then
      if [[ -z ${_gatewayctl_words[$command $name]+set} ]]; then
        echo "the completion has no word list for '$command $name'"
        failed=1
      fi
    fi
  done <<<"$help"
}
for command in "${!_gatewayctl_words[@]}"; do check_help "$command"; done

if (( failed )); then exit 1; fi
echo "completion ok: ${#_gatewayctl_words[@]} commands"
