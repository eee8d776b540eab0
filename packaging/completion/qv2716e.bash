# Bash completion for qv2716e-cli, qv2716e-sim and qv2716e-tool.             -*- shell-script -*-
#
# One file serves all three programs; it is installed once under each program's name, where
# bash-completion looks for it when the program is first completed.
#
# To add a command or an option, edit only the lists below:
#   a qv2716e-cli command:            _qv2716e_cli_commands (and its own options, if any, in
#                                     _qv2716e_cli_command_options)
#   an option of every cli command:   _qv2716e_cli_options (stands before or after the command)
#   a program's option a command      _qv2716e_cli_refused[COMMAND] (not offered after it; the
#   refuses:                          completion's test tries each option on each command)
#   an option of one cli command:     _qv2716e_cli_command_options[COMMAND] (after it only; the
#                                     completion's test checks these against COMMAND --help)
#   a simulator option:               _qv2716e_sim_options
#   an option that takes a value:     also in _qv2716e_cli_valued or _qv2716e_sim_valued; what its
#                                     value completes to (ports, baud rates) is in
#                                     _qv2716e_complete_value; a value with nothing to offer (a
#                                     number, a text, a URL) needs no entry there.
# Names are global (declare -g): bash-completion sources this file from inside a function.

_qv2716e_cli_commands=(read watch info get-address set-address write-param scan backup restore)
_qv2716e_cli_options=(--port --baud --address --timeout --retries --json --list-ports -v --verbose
                      -h --help --version)
declare -gA _qv2716e_cli_command_options=(
    [read]="--start --count --wind-scale"
    [watch]="--start --count --interval --csv --wind-scale --clean-stop --mqtt --mqtt-password-file
             --mqtt-cafile --mqtt-cert --mqtt-key --mqtt-queue --mqtt-insecure --ha-discovery"
    [scan]="--from --to"
    [backup]="--out"
    [restore]="--with-baud"
)
# The program's options a command refuses (exit status 2): scan probes every address and chooses
# its own retries.
declare -gA _qv2716e_cli_refused=(
    [scan]="--address --retries"
)
_qv2716e_cli_valued=(--port --baud --address --timeout --retries --start --count --interval
                     --wind-scale --from --to --mqtt --mqtt-password-file --mqtt-cafile
                     --mqtt-cert --mqtt-key --mqtt-queue --out)
# Options whose value is a file name. (--ha-discovery takes its prefix only joined,
# --ha-discovery=PREFIX, so it is not among the valued ones.)
_qv2716e_cli_file_valued=(--mqtt-password-file --mqtt-cafile --mqtt-cert --mqtt-key --out)

_qv2716e_sim_options=(--device --listen --baud --pace --strict-framing --address --sensor
                      --latency --wind --info --seed --drop --corrupt-crc --truncate --garbage
                      --duplicate --exception --delay --response-timeout -v --verbose -h --help
                      --version)
# --exception takes its probability only joined (--exception=P), so it is not listed here.
_qv2716e_sim_valued=(--device --listen --baud --address --sensor --latency --wind --info --seed
                     --drop --corrupt-crc --truncate --garbage --duplicate --delay --response-timeout)

_qv2716e_tool_options=(--port --lang --list-ports -h --help --version)

_qv2716e_baud_rates="2400 4800 9600 19200"
# The lines on the network, offered by their scheme: the host and port are the user's to type.
_qv2716e_schemes="tcp:// rfc2217:// modbus-tcp://"
_qv2716e_com_first=1
_qv2716e_com_last=25

# The serial devices present: USB adapters and their stable names. The directory is /dev unless
# _qv2716e_dev_dir names another (the completion's own test gives it a directory of stand-ins).
_qv2716e_devices() {
    local dir=${_qv2716e_dev_dir:-/dev} path
    for path in "$dir"/ttyUSB* "$dir"/ttyACM* "$dir"/serial/by-id/*; do
        [[ -e $path ]] && printf '%s\n' "$path"
    done
}

# Completes a serial device into COMPREPLY: the devices present (and COM1 to COM25 and, once
# a letter is typed, the schemes of a line on the network when with_com is 1); a path that
# matches none of them completes as a file name, so that a pseudo-terminal such as /dev/pts/3
# can still be typed.
_qv2716e_complete_device() {
    local cur=$1 with_com=$2 words=() n
    mapfile -t words < <(_qv2716e_devices)
    if [[ $with_com == 1 ]]; then
        for ((n = _qv2716e_com_first; n <= _qv2716e_com_last; n++)); do
            words+=("COM$n")
        done
        # shellcheck disable=SC2206 # the schemes are words
        [[ -n $cur ]] && words+=($_qv2716e_schemes)
    fi
    COMPREPLY=()
    local word
    for word in "${words[@]}"; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
    done
    if [[ ${#COMPREPLY[@]} -eq 0 && -n $cur ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}

# Completes the value of option $1 (being typed as $2) into COMPREPLY; $3 is the cli's command,
# if any: scan's --baud also takes "all".
_qv2716e_complete_value() {
    local option=$1 cur=$2 command=${3:-}
    COMPREPLY=()
    case $option in
        --port) _qv2716e_complete_device "$cur" 1 ;;
        --device) _qv2716e_complete_device "$cur" 0 ;;
        --listen) mapfile -t COMPREPLY < <(compgen -W "$_qv2716e_schemes" -- "$cur") ;;
        --baud)
            local rates=$_qv2716e_baud_rates
            [[ $command == scan ]] && rates+=" all"
            mapfile -t COMPREPLY < <(compgen -W "$rates" -- "$cur")
            ;;
        *) _qv2716e_in "$option" "${_qv2716e_cli_file_valued[@]}" &&
            mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    esac
    # Numbers, texts and URLs have nothing to offer; the empty reply keeps bash from offering
    # file names instead. A scheme is followed by its host, not by a space.
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *:// ]]; then
        compopt -o nospace 2>/dev/null || true
    fi
}

# Sets _qv2716e_prev_index to the index in COMP_WORDS of the word before the one being
# completed, and _qv2716e_joined to 1 when the two are joined by '='. Bash splits --name=value
# at '=' into --name, =, value; with the cursor just after the '=', the '=' itself is the word
# being completed (and the word bash passes as the current one is empty).
_qv2716e_locate() {
    local i=$COMP_CWORD
    _qv2716e_joined=0
    if [[ ${COMP_WORDS[i]} == = ]]; then
        _qv2716e_prev_index=$((i - 1))
        _qv2716e_joined=1
    elif ((i > 1)) && [[ ${COMP_WORDS[i - 1]} == = ]]; then
        _qv2716e_prev_index=$((i - 2))
        _qv2716e_joined=1
    else
        _qv2716e_prev_index=$((i - 1))
    fi
}

# True when $1 is in the rest of the arguments.
_qv2716e_in() {
    local word=$1 item
    shift
    for item in "$@"; do
        [[ $item == "$word" ]] && return 0
    done
    return 1
}

# Completion functions get the program in $1, the word at the cursor in $2, the word before in $3.
_qv2716e_cli() {
    local cur=$2 _qv2716e_prev_index _qv2716e_joined
    _qv2716e_locate
    local prev=${COMP_WORDS[_qv2716e_prev_index]}
    COMPREPLY=()

    # The command is the first word that is neither an option nor an option's value; options
    # may stand before or after it.
    local command= i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == = ]]; then
            ((i++)) # skips the value of the --name= before it
            continue
        fi
        if _qv2716e_in "$word" "${_qv2716e_cli_valued[@]}"; then
            [[ ${COMP_WORDS[i + 1]:-} != = ]] && ((i++))
            continue
        fi
        [[ $word == -* ]] && continue
        command=$word
        break
    done

    if _qv2716e_in "$prev" "${_qv2716e_cli_valued[@]}"; then
        _qv2716e_complete_value "$prev" "$cur" "$command"
        return 0
    fi

    if [[ $cur == -* ]]; then
        # A command's own options follow it; before it only the program's. After the command,
        # not the program's options it refuses.
        local options="${_qv2716e_cli_options[*]}"
        if [[ -n $command ]]; then
            local refused=" ${_qv2716e_cli_refused[$command]:-} " option
            options=
            for option in "${_qv2716e_cli_options[@]}"; do
                [[ $refused == *" $option "* ]] || options+=" $option"
            done
            options+=" ${_qv2716e_cli_command_options[$command]:-}"
        fi
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur" | sort -u)
    elif [[ -z $command && $_qv2716e_joined == 0 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_qv2716e_cli_commands[*]}" -- "$cur")
    fi
    # restore's FILE is a file name; the other commands' operands (NEW, INDEX VALUE) are
    # numbers: nothing to offer.
    if [[ $command == restore && $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}

_qv2716e_sim() {
    local cur=$2 _qv2716e_prev_index _qv2716e_joined
    _qv2716e_locate
    local prev=${COMP_WORDS[_qv2716e_prev_index]}
    COMPREPLY=()
    if _qv2716e_in "$prev" "${_qv2716e_sim_valued[@]}"; then
        _qv2716e_complete_value "$prev" "$cur"
    elif [[ $_qv2716e_joined == 0 ]]; then
        # (After --exception= comes a probability: nothing to offer.)
        mapfile -t COMPREPLY < <(compgen -W "${_qv2716e_sim_options[*]}" -- "$cur")
    fi
    return 0
}

# qv2716e-tool --port N=DEVICE: first the port number with its '=', then the device. Bash splits
# "--port 3=/dev/ttyUSB0" into --port, 3, =, /dev/ttyUSB0 (and "--port=3=..." into --port, =, 3,
# =, ...).
_qv2716e_tool() {
    local cur=$2 _qv2716e_prev_index _qv2716e_joined
    _qv2716e_locate
    local prev=${COMP_WORDS[_qv2716e_prev_index]} i=$_qv2716e_prev_index
    COMPREPLY=()
    local option=$prev
    if [[ $_qv2716e_joined == 1 && $prev =~ ^[0-9]+$ ]]; then
        # The device after "N=": N must itself be the value of --port.
        ((i--))
        [[ ${COMP_WORDS[i]:-} == = ]] && ((i--))
        if [[ ${COMP_WORDS[i]:-} == --port ]]; then
            _qv2716e_complete_device "$cur" 0
        fi
        return 0
    fi
    if [[ $option == --port ]]; then
        local n numbers=()
        for ((n = _qv2716e_com_first; n <= _qv2716e_com_last; n++)); do
            numbers+=("$n=")
        done
        mapfile -t COMPREPLY < <(compgen -W "${numbers[*]}" -- "$cur")
        # The device follows the '=' at once.
        compopt -o nospace 2>/dev/null
        return 0
    fi
    if [[ $option == --lang ]]; then
        mapfile -t COMPREPLY < <(compgen -W "zh en" -- "$cur")
        return 0
    fi
    [[ $_qv2716e_joined == 0 ]] &&
        mapfile -t COMPREPLY < <(compgen -W "${_qv2716e_tool_options[*]}" -- "$cur")
    return 0
}

complete -F _qv2716e_cli qv2716e-cli
complete -F _qv2716e_sim qv2716e-sim
complete -F _qv2716e_tool qv2716e-tool
