#!/usr/bin/env bash
# Drives the bash completion functions as bash does on Tab: COMP_WORDS split as bash splits the
# line (at '=' too), COMP_CWORD at the end, the function called with the program, the current
# word and the word before. Checks the offered words as exact sets, on stand-in serial devices.
# When the programs are given, also checks that every long option in their --help is offered,
# so that a new option without its completion fails here; and for each qv2716e-cli command that
# what "COMMAND --" offers is exactly the program's options and those of "COMMAND --help".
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
cli_long="--port --baud --address --timeout --retries --json --verbose --help --version"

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
            if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$option"; then
                echo "FAIL: $name --help names $option, the completion does not offer it" \
                    "(add it to packaging/completion/qv2716e.bash)"
                failures=$((failures + 1))
            fi
        done
    done
fi

# Each qv2716e-cli command: "COMMAND --" offers exactly the program's options and the options of
# "COMMAND --help", which CLI11 writes from the command's own definition.
if [[ $# -eq 3 ]]; then
    cli=$1
    program_options=$(named_options < <("$cli" --help | sed -n '/^OPTIONS$/,/^[A-Z]/p'))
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
        expect "qv2716e-cli $command --" "$(sort -u <<<"$program_options"$'\n'"$own")"
    done
    # The manual's OPTIONS are the program's: the same as the completion's list of them.
    expect "qv2716e-cli --" "$program_options"
fi

if [[ $failures -gt 0 ]]; then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "completion: all checks passed"
