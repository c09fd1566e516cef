# bash completion for tesmor: its subcommands, each one's options, and file names.
# The option lists follow the programs' --help, which a test compares with them.

_tesmor() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local sub=identify
    if ((COMP_CWORD > 1)); then
        case ${COMP_WORDS[1]} in
            identify | carve | entropy | extract | serve) sub=${COMP_WORDS[1]} ;;
        esac
    fi

    local opts
    case $sub in
        identify)
            opts="-b --brief -v --verbose -e --explain -i --mime -j --json --min-confidence -s --force-sfx -d --deep -D --detail --no-detail
                  -S --signatures -m --modern -z --inside --max-depth --max-members --max-bytes -r --recursive -J --jobs
                  -f --files-from -0 --null --list-formats --list-families -h --help -V --version"
            case $prev in
                -J | --jobs | --max-depth | --max-members | --max-bytes) return ;;
                --min-confidence)
                    mapfile -t COMPREPLY < <(compgen -W "low medium high" -- "$cur")
                    return
                    ;;
            esac
            ;;
        carve)
            opts="--from --overlay -o --output -h --help"
            case $prev in
                --from) return ;;
            esac
            ;;
        entropy)
            opts="-j --json -b --blocks --svg -J --jobs -h --help"
            case $prev in
                -b | --blocks | -J | --jobs) return ;;
            esac
            ;;
        extract)
            opts="-o --output --overwrite --per-file -z --inside --max-depth --max-members --max-bytes -j --json -s --force-sfx
                  -d --deep -S --signatures -m --modern --min-confidence -h --help"
            case $prev in
                --max-depth | --max-members | --max-bytes) return ;;
                -o | --output)
                    compopt -o filenames 2>/dev/null
                    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
                    return
                    ;;
                --min-confidence)
                    mapfile -t COMPREPLY < <(compgen -W "low medium high" -- "$cur")
                    return
                    ;;
            esac
            ;;
        serve)
            opts="-l --listen --root --token --cors --max-upload --request-timeout --max-requests --max-connections
                  -J --jobs --max-depth --max-members --max-bytes -S --signatures -h --help"
            case $prev in
                -l | --listen | --cors | --max-upload | --request-timeout | --max-requests | --max-connections | -J | \
                    --jobs | --max-depth | --max-members | --max-bytes) return ;;
                --root)
                    compopt -o filenames 2>/dev/null
                    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
                    return
                    ;;
            esac
            ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    if ((COMP_CWORD == 1)); then
        mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W "identify carve entropy extract serve" -- "$cur")
    fi
}

complete -F _tesmor tesmor
