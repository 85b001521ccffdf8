# bash completion for homeinv: the program's options, its commands, and each command's options and
# operands.
_homeinv() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="check export import report find summary backup restore rename-room"
    local i command="" at=0 dashes=0

    # The command is the first word that is not one of the program's options (or their values).
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            -C | --printer | --esc-timeout) ((i++)) ;;
            --) ;;
            -*) ;;
            *)
                command=${COMP_WORDS[i]}
                at=$i
                break
                ;;
        esac
    done

    if [[ -z $command ]]; then
        case $prev in
            -C) COMPREPLY=($(compgen -d -- "$cur")); return ;;
            --printer) COMPREPLY=($(compgen -f -- "$cur")); return ;;
            --esc-timeout) return ;;
        esac
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "-C --printer --esc-timeout --help --version --" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    # How many operands the command has before the word being completed.
    local operands=0
    for ((i = at + 1; i < COMP_CWORD; i++)); do
        if [[ $dashes == 0 && ${COMP_WORDS[i]} == -- ]]; then
            dashes=1
        elif [[ $dashes == 0 && ${COMP_WORDS[i]} =~ ^(-o|--output|--keep|--format)$ ]]; then
            i=$((i + 1))  # and its value
        elif [[ $dashes == 1 || ${COMP_WORDS[i]} != -?* ]]; then
            operands=$((operands + 1))
        fi
    done

    case $prev in
        -o | --output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --keep) return ;;
        --format) COMPREPLY=($(compgen -W "printer text csv html" -- "$cur")); return ;;
    esac
    local options=""
    case $command in
        check) options="--repair --strict" ;;
        export) options="-o --output" ;;
        report) options="--format -o --output" ;;
        find | summary) options="--csv -o --output" ;;
        import) options="--all --sync --allow-empty --dry-run" ;;
        backup) options="--keep" ;;
        rename-room) options="--exact" ;;
    esac
    if [[ $cur == -* && $dashes == 0 ]]; then
        COMPREPLY=($(compgen -W "$options --help --" -- "$cur"))
        return
    fi
    case $command:$operands in
        export:0 | import:0) COMPREPLY=($(compgen -W "items rooms" -- "$cur")) ;;
        report:0) COMPREPLY=($(compgen -W "inventory serials" -- "$cur")) ;;
        import:1) COMPREPLY=($(compgen -f -- "$cur")) ;;
        backup:0 | restore:0) COMPREPLY=($(compgen -d -- "$cur")) ;;
    esac
}
complete -F _homeinv homeinv
