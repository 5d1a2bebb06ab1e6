# bash completion for gatewayctl, installed as
# share/bash-completion/completions/gatewayctl (bash-completion loads it when
# gatewayctl is first completed; it also works sourced on its own).
#
# One list of words per command: its subcommands and its options. The lists
# between the markers are made from gatewayctl's command table
# (tools/gatewayctl/commands.h, completion_tables); the tools tests hold
# them against it and print the lists to put here when a command or option
# is added.

# --- word lists made from gatewayctl's command table: begin
declare -gA _gatewayctl_words=(
  [gatewayctl]="expand types session td cache doctor help --help --version -q --quiet -v --verbose --lock-timeout"
  [gatewayctl expand]="--help --catalogue --json"
  [gatewayctl types]="--help --catalogue --json"
  [gatewayctl session]="--help --store --size --chunk --plugin --catalogue --lsu --image --keep --log --json"
  [gatewayctl td]="list show add set drive remove apply plan fill --help"
  [gatewayctl td list]="--help --filter --blob --json"
  [gatewayctl td show]="--help --json"
  [gatewayctl td add]="--help --stype --mode --operation --networkop --localcachemode --state --drive --dry-run --json"
  [gatewayctl td set]="--help --dry-run --json"
  [gatewayctl td drive]="add remove --help"
  [gatewayctl td drive add]="--help --dry-run --json"
  [gatewayctl td drive remove]="--help --dry-run --json"
  [gatewayctl td remove]="--help --dry-run --json"
  [gatewayctl td apply]="--help --json --dry-run"
  [gatewayctl td plan]="--help --json"
  [gatewayctl td fill]="--help --json"
  [gatewayctl cache]="show set clear --help"
  [gatewayctl cache show]="--help --blob --json"
  [gatewayctl cache set]="--help --strict --dry-run"
  [gatewayctl cache clear]="--help --dry-run"
  [gatewayctl doctor]="--help --json --fix --dry-run"
  [gatewayctl help]="--help"
)

# Options that take a value, and what to offer for it: file, dir or nothing.
declare -gA _gatewayctl_values=(
  [--lock-timeout]=
  [--catalogue]=file
  [--store]=dir
  [--size]=
  [--chunk]=
  [--plugin]=file
  [--lsu]=
  [--image]=
  [--filter]=
  [--stype]=
  [--mode]=
  [--operation]=
  [--networkop]=
  [--localcachemode]=
  [--state]=
  [--drive]=dir
)

# Commands whose arguments are not paths (server names): nothing is offered.
declare -gA _gatewayctl_no_paths=(
  [gatewayctl expand]=1
  [gatewayctl session]=1
)
# --- word lists made from gatewayctl's command table: end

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
