# Completion of `hapld stream` and `hapld plot`, for the dispatch's completion to call with
# the words after the command: _hapld_stream and _hapld_plot set COMPREPLY from "$cur" and
# "$prev" as bash-completion's _init_completion sets them.

_hapld_stream() {
    case $prev in
        -t|--threads) COMPREPLY=($(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$cur")); return ;;
        --min-r2) COMPREPLY=($(compgen -W "0 0.05 0.1 0.2 0.5 0.8" -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-t --threads --min-r2 -h --help" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_hapld_plot() {
    case $prev in
        -o|--output) COMPREPLY=($(compgen -f -X '!*.@(svg|png|pdf|SVG|PNG|PDF)' -o plusdirs -- "$cur")); return ;;
        --stat) COMPREPLY=($(compgen -W "r2 dprime" -- "$cur")); return ;;
        --size) COMPREPLY=($(compgen -W "1080x720 1600x900 4000x1000" -- "$cur")); return ;;
        --region|--max-distance|--title|--partition|--group) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-o --output --region --max-distance --size --stat --title --labels --no-labels
                                 --max --partition --group -h --help" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
