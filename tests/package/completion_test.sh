#!/usr/bin/env bash
# Drives the bash completion functions as bash does on Tab: COMP_WORDS split as bash splits the
# line (at '=' too), COMP_CWORD at the end, the function called with the program, the current
# word and the word before. Checks the offered words as exact sets, on stand-in serial devices.
# When the programs are given, also checks that every long option in their --help is offered,
# so that a new option without its completion fails here; and for each qv2716e-cli command that
# what "COMMAND --" offers is exactly what the program takes after it: the options of
# "COMMAND --help" and the program's options the command does not refuse when run with them.
#   completion_test.sh SCRIPT [QV2716E-CLI QV2716E-SIM QV2716E-TOOL]
set -uo pipefail
script=$1
shift

# bash-completion sources a completion file from inside a function: load it the same way.
load() { source "$script"; }
load

dev=$(mktemp -d)
trap 'rm -rf "$dev"' EXIT
mkdir -p "$dev/serial/by-id" "$dev/pts"
touch "$dev/ttyUSB0" "$dev/ttyACM0" "$dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0" \
    "$dev/ttyS0" "$dev/pts/3"
_qv2716e_dev_dir=$dev
by_id=$dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0
devices="$dev/ttyUSB0 $dev/ttyACM0 $by_id"
coms=$(printf 'COM%d ' {1..25})
numbers=$(printf '%d= ' {1..25})
cli_long="--port --baud --address --timeout --retries --json --list-ports --verbose --help --version"

failures=0

# Completes LINE as bash would with the cursor at its end; the result is in COMPREPLY.
complete_line() {
    local line=$1 words=() raw=() word part
    read -ra raw <<<"$line"
    [[ $line == *" " ]] && raw+=("")
    for word in "${raw[@]}"; do
        if [[ $word != *=* ]]; then
            words+=("$word")
            continue
        fi
        while [[ $word == *=* ]]; do
            part=${word%%=*}
            [[ -n $part ]] && words+=("$part")
            words+=("=")
            word=${word#*=}
        done
        [[ -n $word ]] && words+=("$word")
    done
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    [[ $cur == = ]] && cur=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local function
    function=$(complete -p "${words[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    COMPREPLY=()
    "$function" "${words[0]}" "$cur" "$prev"
}

sorted() { tr ' ' '\n' | sed '/^$/d' | sort; }

# expect LINE WORDS: the completion of LINE is exactly WORDS (space-separated, any order).
expect() {
    local line=$1 want=$2
    complete_line "$line"
    local got
    got=$(printf '%s ' "${COMPREPLY[@]}" | sorted)
    if [[ "$got" != "$(sorted <<<"$want")" ]]; then
        echo "FAIL: '$line'"
        echo "  expected: $(sorted <<<"$want" | tr '\n' ' ')"
        echo "  offered:  $(tr '\n' ' ' <<<"$got")"
        failures=$((failures + 1))
    fi
}

# qv2716e-cli: commands, options by command, values.
expect "qv2716e-cli " "read watch info get-address set-address write-param scan backup restore"
expect "qv2716e-cli s" "set-address scan"
expect "qv2716e-cli scan --f" "--from"
expect "qv2716e-cli scan --to " ""
# scan refuses --address and --retries (it probes every address and chooses its retries): after
# scan they are not offered; before a command, where scan is not yet known, they are.
expect "qv2716e-cli scan --" "--port --baud --timeout --json --list-ports --verbose --help --version --from --to"
expect "qv2716e-cli scan -" "--port --baud --timeout --json --list-ports -v --verbose -h --help --version --from --to"
expect "qv2716e-cli scan --a" ""
expect "qv2716e-cli --port COM1 scan --from 2 --r" ""
expect "qv2716e-cli --json scan --t" "--timeout --to"
expect "qv2716e-cli --r" "--retries"
expect "qv2716e-cli --baud " "2400 4800 9600 19200"
expect "qv2716e-cli --baud=1" "19200"
# scan takes every rate at once, before the command or after it.
expect "qv2716e-cli scan --baud " "2400 4800 9600 19200 all"
expect "qv2716e-cli scan --baud=a" "all"
expect "qv2716e-cli --port COM1 scan --from 2 --baud " "2400 4800 9600 19200 all"
expect "qv2716e-cli read --baud " "2400 4800 9600 19200"
expect "qv2716e-cli restore --w" "--with-baud"
expect "qv2716e-cli watch --wind-scale " ""
expect "qv2716e-cli --port " "$coms $devices"
expect "qv2716e-cli --port=COM2" "COM2 COM20 COM21 COM22 COM23 COM24 COM25"
expect "qv2716e-cli --port $dev/ttyU" "$dev/ttyUSB0"
expect "qv2716e-cli read --port $dev/serial/by-id/u" "$by_id"
expect "qv2716e-cli --port $dev/pts/" "$dev/pts/3"
expect "qv2716e-cli --port m" "modbus-tcp://"
expect "qv2716e-cli --port=r" "rfc2217://"
expect "qv2716e-cli --port t" "tcp://"
expect "qv2716e-cli --port COM1 w" "watch write-param"
expect "qv2716e-cli --port=COM1 w" "watch write-param"
expect "qv2716e-cli --json -v --address 7 g" "get-address"
expect "qv2716e-cli read --" "$cli_long --start --count --wind-scale"
expect "qv2716e-cli watch --c" "--count --csv --clean-stop"
expect "qv2716e-cli info --" "$cli_long"
expect "qv2716e-cli --json read --in" ""
watch_mqtt="--mqtt --mqtt-password-file --mqtt-cafile --mqtt-cert --mqtt-key --mqtt-queue --mqtt-insecure --ha-discovery"
# Before the command only the program's options: a command's own follow it.
expect "qv2716e-cli --timeout 500 --" "$cli_long"
expect "qv2716e-cli --timeout 500 --c" ""
expect "qv2716e-cli b" "backup"
expect "qv2716e-cli backup --out $dev/ttyA" "$dev/ttyACM0"
expect "qv2716e-cli restore $dev/ttyA" "$dev/ttyACM0"
expect "qv2716e-cli watch --mqtt-" "--mqtt-password-file --mqtt-cafile --mqtt-cert --mqtt-key --mqtt-queue --mqtt-insecure"
expect "qv2716e-cli watch --mqtt-cafile $dev/ttyA" "$dev/ttyACM0"
expect "qv2716e-cli watch --mqtt " ""
expect "qv2716e-cli read " ""
expect "qv2716e-cli set-address " ""
expect "qv2716e-cli --address " ""
expect "qv2716e-cli --address=" ""

# qv2716e-sim: options and their values; its device is a path, never a COM name.
expect "qv2716e-sim --device " "$devices"
expect "qv2716e-sim --listen " "modbus-tcp:// rfc2217:// tcp://"
expect "qv2716e-sim --listen mo" "modbus-tcp://"
expect "qv2716e-sim --device=$dev/ttyA" "$dev/ttyACM0"
expect "qv2716e-sim --baud " "2400 4800 9600 19200"
expect "qv2716e-sim --d" "--device --delay --drop --duplicate"
expect "qv2716e-sim --pace --c" "--corrupt-crc"
expect "qv2716e-sim --exception=" ""
expect "qv2716e-sim --seed " ""

# qv2716e-tool --port N=DEVICE.
expect "qv2716e-tool --port " "$numbers"
expect "qv2716e-tool --port 2" "2= 20= 21= 22= 23= 24= 25="
expect "qv2716e-tool --port=" "$numbers"
expect "qv2716e-tool --port 3=" "$devices"
expect "qv2716e-tool --lang " "zh en"
expect "qv2716e-tool --l" "--lang --list-ports"
expect "qv2716e-tool --port=3=$dev/ttyA" "$dev/ttyACM0"
expect "qv2716e-tool --port 1=$dev/ttyUSB0 --" "--port --lang --list-ports --help --version"
expect "qv2716e-tool 3=" ""

# The long options a help names as the first word of a line, before its value or description:
# "  --port DEVICE", "  -v, --verbose", "  --exception[=P]", "  -h,--help  Print",
# "  --ha-discovery{homeassistant}"; not an option named in running text ("--name value").
named_options() {
    grep -oE '^[[:space:]]*(-[[:alnum:]], ?)?--[[:alnum:]][[:alnum:]-]*($| [A-Z]|[=[,{]|  )' |
        grep -oE -- '--[[:alnum:]][[:alnum:]-]*' | sort -u
}

# Every long option a program's --help names is offered after "--"; the manual of the cli names
# every command's options, and they are offered after their command (below).
if [[ $# -eq 3 ]]; then
    export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
    for pair in "qv2716e-cli:$1" "qv2716e-sim:$2" "qv2716e-tool:$3"; do
        name=${pair%%:*}
        program=${pair#*:}
        help=$("$program" --help) || {
            echo "FAIL: $program --help failed"
            failures=$((failures + 1))
            continue
        }
        mapfile -t named < <(named_options <<<"$help")
        if [[ ${#named[@]} -eq 0 ]]; then
            echo "FAIL: no options found in $name --help; its format changed, update this test"
            failures=$((failures + 1))
            continue
        fi
        # The cli's manual names every command's options; each is offered after its command.
        [[ $name == qv2716e-cli ]] && continue
        complete_line "$name --"
        for option in "${named[@]}"; do
            # (Not through grep -q: under pipefail, its early exit fails the printf at times.)
            if ! _qv2716e_in "$option" "${COMPREPLY[@]}"; then
                echo "FAIL: $name --help names $option, the completion does not offer it" \
                    "(add it to packaging/completion/qv2716e.bash)"
                failures=$((failures + 1))
            fi
        done
    done
fi

# Each qv2716e-cli command: "COMMAND --" offers exactly what the program takes after it: its own
# options, from "COMMAND --help" (CLI11 writes it from the command's own definition), and those of
# the program's options that the command does not refuse. Which of them a command refuses is not
# in any help, so each command is run with all of them after it (and the operands it needs), on a
# device that does not exist: the program checks its input before it opens the port, and names
# a refused option ("--retries is not an option of scan", exit status 2). That option is taken out
# and the command run again, until it passes its checks (any exit status but 2).

# The value each of the program's options is given, by the name its manual gives the value.
declare -A probe_value=([DEVICE]=none [RATE]=9600 [N]=2 [MS]=100)
# The operands each command needs to pass its checks; FILE is a backup the test writes.
declare -A probe_operands=([set-address]="7" [write-param]="1 1" [backup]="--out OUT" [restore]="FILE")

# The options the program takes after COMMAND, found as above, into "accepted"; $1 the cli, $2 the
# command, $3 the manual's OPTIONS section.
program_options_taken() {
    local cli=$1 command=$2 section=$3 options=() line name placeholder
    # "    --port DEVICE" takes a value, "    --json" none; -h/--help and --version answer at once
    # whatever else is given, and are not tried with the others.
    while read -r line; do
        [[ $line =~ ^(-[[:alnum:]],\ )?(--[[:alnum:]-]+)(\ ([A-Z]+))?$ ]] || continue
        name=${BASH_REMATCH[2]} placeholder=${BASH_REMATCH[4]}
        [[ $name == --help || $name == --version ]] && continue
        if [[ -z $placeholder ]]; then
            options+=("$name")
        elif [[ -n ${probe_value[$placeholder]:-} ]]; then
            options+=("$name=${probe_value[$placeholder]/#none/$probe_dir/none}")
        else
            echo "FAIL: no value to try $name $placeholder with; add one to probe_value"
            failures=$((failures + 1))
        fi
    done <<<"$section"
    local operands=${probe_operands[$command]:-}
    operands=${operands/OUT/$probe_dir/out.json}
    operands=${operands/FILE/$probe_dir/backup.json}
    accepted=()
    local output status refused
    while true; do
        # shellcheck disable=SC2086 # the operands are words
        output=$("$cli" "$command" $operands "${options[@]}" 2>&1 >/dev/null)
        status=$?
        if [[ $status -ne 2 ]]; then
            accepted=("${options[@]%%=*}")
            break
        fi
        refused=$(sed -nE "s/^qv2716e-cli: error: (--[[:alnum:]-]+) is not an option of $command\$/\1/p" \
            <<<"$output")
        local kept=() option
        for option in "${options[@]}"; do
            [[ ${option%%=*} == "$refused" ]] || kept+=("$option")
        done
        if [[ -z $refused || ${#kept[@]} -eq ${#options[@]} ]]; then
            echo "FAIL: qv2716e-cli $command $operands ${options[*]} was refused for another reason" \
                "(update the test's values or operands): $output"
            failures=$((failures + 1))
            return 1
        fi
        options=("${kept[@]}")
    done
    # (--help is among the options of "COMMAND --help", which answered.)
    # shellcheck disable=SC2086
    "$cli" "$command" $operands --version >/dev/null 2>&1 && accepted+=(--version)
    return 0
}

if [[ $# -eq 3 ]]; then
    cli=$1
    manual_options=$("$cli" --help | sed -n '/^OPTIONS$/,/^[A-Z]/p')
    program_options=$(named_options <<<"$manual_options")
    probe_dir=$(mktemp -d)
    trap 'rm -rf "$dev" "$probe_dir"' EXIT
    printf '%s\n' '{"kind": "qv2716e-backup", "version": 1, "address": 2, "info": null,' \
        ' "parameters": [{"index": 1, "raw": 10000, "text": "1"}]}' >"$probe_dir/backup.json"
    for command in "${_qv2716e_cli_commands[@]}"; do
        own=$("$cli" "$command" --help | named_options) || {
            echo "FAIL: qv2716e-cli $command --help failed"
            failures=$((failures + 1))
            continue
        }
        if [[ -z $own ]]; then
            echo "FAIL: no options found in qv2716e-cli $command --help; its format changed, update this test"
            failures=$((failures + 1))
            continue
        fi
        program_options_taken "$cli" "$command" "$manual_options" || continue
        expect "qv2716e-cli $command --" "$(printf '%s\n' "${accepted[@]}" "$own" | sort -u)"
    done
    # The manual's OPTIONS are the program's: all of them are offered before a command.
    expect "qv2716e-cli --" "$program_options"
fi

if [[ $failures -gt 0 ]]; then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "completion: all checks passed"
