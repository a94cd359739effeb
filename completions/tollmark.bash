# bash completion for tollmark: its options, file names for --output and
# --binary, and for --input the .zip and .sql files and the directories.

# compgen gives a name a line: one holding a line feed comes out in pieces
# that name nothing, and then bash's own file completion takes over.
_tollmark_whole_names() {
  local name
  for name in "${COMPREPLY[@]}"; do
    if [[ ! -e $name && ! -L $name ]]; then
      COMPREPLY=()
      compopt -o default 2> /dev/null || true
      return
    fi
  done
}

_tollmark() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  # --option=value: bash makes "=" a word of its own, unless told otherwise.
  if [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=
  elif [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  fi
  case $prev in
    -o | --output | -b | --binary)
      compopt -o filenames 2> /dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      _tollmark_whole_names
      ;;
    -i | --input)
      compopt -o filenames 2> /dev/null
      mapfile -t COMPREPLY < <(
        compgen -f -X '!*.[zZ][iI][pP]' -- "$cur"
        compgen -f -X '!*.[sS][qQ][lL]' -- "$cur"
        compgen -d -- "$cur"
      )
      _tollmark_whole_names
      ;;
    *)
      mapfile -t COMPREPLY < <(compgen -W '-o --output -b --binary -i --input -k --keep
        -h --help -V --version' -- "$cur")
      ;;
  esac
}
complete -F _tollmark tollmark
