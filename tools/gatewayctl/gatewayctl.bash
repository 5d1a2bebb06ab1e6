# bash completion for gatewayctl, installed as
# share/bash-completion/completions/gatewayctl (bash-completion loads it when
# gatewayctl is first completed; it also works sourced on its own).
#
# One list of words per command: its subcommands and its options. A new
# subcommand is one more word in its parent's list and one more entry; a new
# option is one more word in its command's list, and one entry in
# _gatewayctl_values when it takes a value.

declare -gA _gatewayctl_words=(
  [gatewayctl]="expand types session td cache doctor help --help --version -q --quiet -v --verbose --lock-timeout"
  [gatewayctl expand]="--catalogue --json --help"
  [gatewayctl types]="--catalogue --json --help"
  [gatewayctl session]="--store --size --chunk --plugin --catalogue --lsu --image --keep --log --json --help"
  [gatewayctl td]="list show add set drive remove apply plan fill --help"
  [gatewayctl td list]="--filter --blob --json --help"
  [gatewayctl td show]="--json --help"
  [gatewayctl td add]="--stype --mode --operation --state --networkop --localcachemode --drive --dry-run --json --help"
  [gatewayctl td set]="--dry-run --json --help"
  [gatewayctl td drive]="add remove --help"
  [gatewayctl td drive add]="--dry-run --json --help"
  [gatewayctl td drive remove]="--dry-run --json --help"
  [gatewayctl td remove]="--dry-run --json --help"
  [gatewayctl td apply]="--dry-run --json --help"
  [gatewayctl td plan]="--json --help"
  [gatewayctl td fill]="--json --help"
  [gatewayctl cache]="show set clear --help"
  [gatewayctl cache show]="--blob --json --help"
  [gatewayctl cache set]="--strict --dry-run --help"
  [gatewayctl cache clear]="--dry-run --help"
  [gatewayctl doctor]="--json --fix --dry-run --help"
  [gatewayctl help]="--help"
)

# Options that take a value, and what to offer for it: file, dir or nothing.
declare -gA _gatewayctl_values=(
  [--catalogue]=file [--plugin]=file [--store]=dir
  [--size]= [--chunk]= [--lsu]= [--image]= [--filter]=
  [--stype]= [--mode]= [--operation]= [--state]= [--networkop]= [--localcachemode]= [--drive]=dir
  [--lock-timeout]=
)

# Commands whose arguments are not paths (server names): nothing is offered.
declare -gA _gatewayctl_no_paths=(
  [gatewayctl expand]=1 [gatewayctl session]=1
)

_gatewayctl() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # The command being completed: the longest run of subcommand words before
  # the cursor, skipping option values.
  # "help" takes the subcommand words that follow it as gatewayctl does,
  # and offers only them.
  local command=gatewayctl word i help=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n ${_gatewayctl_values[$word]+set} ]]; then
      ((i++))
    elif [[ $command == gatewayctl && $word == help && -z $help ]]; then
      help=1
    elif [[ -n ${_gatewayctl_words[$command $word]+set} ]]; then
      command="$command $word"
    fi
  done

  if [[ -n ${_gatewayctl_values[$prev]+set} ]]; then
    case ${_gatewayctl_values[$prev]} in
      file) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
      dir) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    esac
    return 0
  fi

  local words=${_gatewayctl_words[$command]} subcommands="" options=""
  for word in $words; do
    if [[ $word == -* ]]; then options+=" $word"; else subcommands+=" $word"; fi
  done
  if [[ -n $help ]]; then
    [[ $command == "gatewayctl" ]] && subcommands=${subcommands/ help/}
    mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ -n $subcommands ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
  elif [[ -z ${_gatewayctl_no_paths[$command]+set} ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}

complete -o filenames -F _gatewayctl gatewayctl
