# bash completion for homeinv: the program's options, its commands, and each command's options and
# operands; rename-room offers the inventory's rooms.

# The word as the shell will read it, into the variable named $2: a leading ~ is the home folder, quotes
# and backslashes are taken away, nothing else is expanded (an open quote is taken as closed at the end).
_homeinv_dequote() {
    local -n _out=$2
    local in=$1 c quote=""
    _out=""
    if [[ $in == "~" || $in == "~/"* ]]; then
        _out=$HOME
        in=${in:1}
    fi
    while [[ -n $in ]]; do
        c=${in:0:1}
        in=${in:1}
        if [[ $quote == "'" ]]; then
            [[ $c == "'" ]] && quote="" || _out+=$c
        elif [[ $c == \\ ]]; then
            # Inside "", a backslash stays unless it escapes one of " \ $ `.
            [[ $quote == '"' && ${in:0:1} != [\"\\\$\`] ]] && _out+=$c
            _out+=${in:0:1}
            in=${in:1}
        elif [[ $c == '"' ]]; then
            [[ $quote == '"' ]] && quote="" || quote='"'
        elif [[ $c == "'" && -z $quote ]]; then
            quote="'"
        else
            _out+=$c
        fi
    done
}

# Files (or with -d, folders) that start with the word typed ($cur of _homeinv): one name a reply,
# whatever it holds, quoted by readline as a file name, a folder ending in "/".
_homeinv_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen "$@" -- "$cur")
}

# The rooms that start with the word typed ($cur of _homeinv, the command at $at), from
# `homeinv export rooms` in the folder of the command line (its -C DIR), run quietly: where there is
# no inventory, nothing is offered.  Each is quoted as the word was begun: in "", in '' or with
# backslashes.
_homeinv_rooms() {
    local program dir="" word csv name names=() quoted i
    _homeinv_dequote "${COMP_WORDS[0]}" program
    for ((i = 1; i < at; i++)); do
        case ${COMP_WORDS[i]} in
            -C) _homeinv_dequote "${COMP_WORDS[++i]}" dir ;;
            -C?*) _homeinv_dequote "${COMP_WORDS[i]:2}" dir ;;
        esac
    done
    csv=$("$program" ${dir:+-C "$dir"} export rooms 2>/dev/null </dev/null) || return
    # One column of CSV, a record a line but where a field in "" holds a line break; in "", a quote is
    # doubled.  The first record is the header.
    local line field="" quotes
    while IFS= read -r line; do
        field+=${line%$'\r'}
        if [[ $field == '"'* ]]; then
            quotes=${field//[^\"]/}
            if ((${#quotes} % 2)); then
                field+=$'\n'
                continue
            fi
            field=${field:1:${#field}-2}
            field=${field//'""'/'"'}
        fi
        names+=("$field")
        field=""
    done <<<"$csv"
    _homeinv_dequote "$cur" word
    COMPREPLY=()
    for name in "${names[@]:1}"; do
        [[ $name == "$word"* ]] || continue
        case $cur in
            \"*)  # in "", a backslash before \ " $ `
                quoted=${name//\\/\\\\}
                quoted=${quoted//\"/\\\"}
                quoted=${quoted//\$/\\\$}
                quoted=${quoted//\`/\\\`}
                ;;
            \'*) quoted=${name//\'/\'\\\'\'} ;;
            *) printf -v quoted %q "$name" ;;
        esac
        # Readline closes the quote the word began, unless the text it puts in already ends with that
        # quote character: close it here then.
        [[ $cur == [\"\']* && $quoted == *"${cur:0:1}" ]] && quoted+=${cur:0:1}
        COMPREPLY+=("$quoted")
    done
}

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
            -C) _homeinv_files -d; return ;;
            --printer) _homeinv_files -f; return ;;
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
        -o | --output) _homeinv_files -f; return ;;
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
        import:1) _homeinv_files -f ;;
        backup:0 | restore:0) _homeinv_files -d ;;
        rename-room:0) _homeinv_rooms ;;
    esac
}
complete -F _homeinv homeinv
