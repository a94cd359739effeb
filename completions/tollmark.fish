# fish completion for tollmark: its options, file names for --output and
# --binary, and for --input the .zip and .sql files and the directories.
complete -c tollmark -f
complete -c tollmark -s o -l output -r -F -d 'Output JSON file path, - for standard output'
complete -c tollmark -s b -l binary -r -F -d 'Binary table file path, - for standard output'
complete -c tollmark -s i -l input -r -d 'Local zip or SQL file instead of a download' \
    -a '(__fish_complete_suffix .zip; __fish_complete_suffix .sql)'
complete -c tollmark -s k -l keep -d 'Keep the downloaded files'
complete -c tollmark -s h -l help -d 'Print help'
complete -c tollmark -s V -l version -d 'Print version'
