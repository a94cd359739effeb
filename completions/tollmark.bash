# bash completion for tollmark: its options, file names for --output and
# --binary, and for --input the .zip and .sql files and the directories.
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
      ;;
    -i | --input)
      compopt -o filenames 2> /dev/null
      mapfile -t COMPREPLY < <(
        compgen -f -X '!*.[zZ][iI][pP]' -- "$cur"
        compgen -f -X '!*.[sS][qQ][lL]' -- "$cur"
        compgen -d -- "$cur"
      )
      ;;
    *)
      mapfile -t COMPREPLY < <(compgen -W '-o --output -b --binary -i --input -k --keep
        -h --help -V --version' -- "$cur")
      ;;
  esac
}
complete -F _tollmark tollmark
