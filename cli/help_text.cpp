/*
 * Builds the manual page as one string by joining fixed prose around two pieces of text that the
 * caller supplies. The first prose block runs from NAME to the COMMANDS heading, the caller's list
 * of commands follows, then the OPTIONS heading with the caller's options, then the second prose
 * block from the notes on options to the examples. Nothing is parsed, wrapped or checked on the
 * way and no state is kept, so the same two arguments give the same page. The prose is written by
 * hand and does not follow the code: a changed exit status, JSON field, fault name or default has
 * to be changed here as well.
 */
#include "help_text.h"

namespace qv::cli {

// Both views are copied into the result during the call, so the caller's buffers need not outlive
// it. Their text goes in exactly as given, which leaves indentation and line breaks to the caller.
// Each piece should end in a line end: with commands "    read\n" the page has "COMMANDS", "
// read", a blank line and "OPTIONS", while without that line end the blank line is lost. An empty
// piece is no error, and leaves its heading with nothing but the blank line below it.
std::string HelpText(std::string_view commands, std::string_view options) {
    // In the raw literals each character up to the closing delimiter is printed, so quotes and
    // backslashes need no escape, and a code comment put inside would show up on the page. The
    // views are turned into std::string because a literal and a string_view do not join with +.
    // The second literal opens with a line break, which makes the blank line after the options.
    // The page ends in a line end of its own; EndOfParse in main.cpp takes one off before
    // writeLine adds one. Fault kinds listed in the prose have to agree with FaultKindKey and
    // FaultKindName, and the JSON fields with what the commands write, such as "info" in RunInfo.
    return R"HELP(NAME
    qv2716e-cli - read and set up a QV2716E wind-speed sensor from the command line

SYNOPSIS
    qv2716e-cli [--port DEVICE] [--baud 2400|4800|9600|19200] [--address N]
                [--timeout MS] [--retries N] [--json] [-v] COMMAND [ARGS...]
    qv2716e-cli --list-ports

    qv2716e-cli read [--start R] [--count N] [--wind-scale K]
    qv2716e-cli watch [--start R] [--count N] [--interval MS] [--csv]
                      [--wind-scale K] [--clean-stop] [--mqtt URL [MQTT OPTIONS]]
    qv2716e-cli info
    qv2716e-cli get-address
    qv2716e-cli set-address NEW
    qv2716e-cli write-param INDEX VALUE
    qv2716e-cli scan [--from N] [--to N] [--baud LIST|all] [--timeout MS]
    qv2716e-cli backup --out FILE
    qv2716e-cli restore [--with-baud] FILE
    qv2716e-cli COMMAND --help
    qv2716e-cli --help | --version

DESCRIPTION
    qv2716e-cli is the MODBUS RTU master of an RS485 bus with a QV2716E (QN2716E)
    wind-speed sensor on it, for scripts and headless machines. It sends the same
    requests as the qv2716e-tool window and refuses the same input, but checks every
    reply: its length, CRC, station address and function code, and names MODBUS
    exception replies. A reply that fails a check is a fault; the request is sent
    again up to --retries times, then the last fault is reported and the exit status
    is 1. An exception reply is the sensor's own answer and is reported at once,
    without a retry. Nothing is sent, and the port is not opened, until all input
    has passed its checks. Every error names the port and the baud rate, as in
    "COM3 (/dev/ttyUSB0) at 9600 baud: ...".

    The port is opened exclusively (a second program on the same device fails at
    once), raw, 8 data bits, no parity, 1 stop bit. Input left on the line is
    discarded before every request.

    Every write of the results is checked: standard output that fails (a full
    disk, an I/O error) ends the command with a message naming it and the
    system's reason, and exit status 4; a line of the results is in the output
    whole or not at all. A reader that goes away (a pipe into head) ends the
    command quietly, as a stop signal does.

COMMANDS
)HELP" + std::string(commands) +
           "\nOPTIONS\n" + std::string(options) + R"HELP(
    These options may stand before or after the command; a command's own
    options (see COMMANDS) follow the command. --name=value works as well as
    --name value. Numbers take the window's form: an optional sign, digits, an
    optional decimal point and an optional exponent.

JSON OUTPUT
    Every line is one object. Every object begins with the same five fields:

    "command"    the command: "read", "watch", "info", ...
    "port"       the device opened, "/dev/ttyS2" for a built-in COM3
    "address"    the bus address the line is about (the polled or written
                 station, the new address of set-address, the address found by
                 get-address), or null when none is known
    "time"       local time, ISO 8601 with milliseconds
    "ok"         true or false

    Numbers are JSON numbers. Then, by command:

    read, watch  "registers": one object per register, {"register": 1, "raw":
                 10000, "name": "scaling coefficient", "value": 1, "text":
                 "1.0000"}; "value" is the scaled value as a number, "text" as
                 shown, "name" null for registers without one; read also has
                 "start" and "count"
    info         "info": the eleven characters
    set-address  "reply_ok", "confirmed"
    write-param  "index", "value" (the number typed), "text" (as typed),
                 "written" (the register value sent), "reads_as" (the value the
                 register reads as, null for index 0), "register" (the holding
                 register read back, null for index 0), "read_back" (its value,
                 or null), "confirmed"
    scan         one object per device found, "address" its address: "baud",
                 "wind_speed" (null for a device that answers with an
                 exception), "exception" (its code, or null), "info" (null when
                 the read failed, then "info_error" says why); the last line has
                 "address" null, "ok" true when a device was found and the whole
                 range was scanned, and "summary": {"from", "to", "bauds",
                 "probes" (addresses polled), "found", "devices": [{"address",
                 "baud"}], "garbled": [{"address", "baud", "fault"}] (bytes that
                 failed their checks twice), "interrupted" (by a signal, the end
                 of the output, or the line), "network" (see below)}
    backup       "file", "info", "parameters": [{"index", "raw", "text"}]
    restore      one object per parameter as it is done: "file", "index",
                 "text", "written", "reads_as", "read_back" (or null),
                 "confirmed", and "skipped" and "present" (the sensor's own code)
                 for a baud code left alone; then a last one with "summary":
                 {"file", "confirmed", "not_confirmed", "skipped",
                 "not_written" (lists of indices), "interrupted"}

    A request answered ends with "attempts" (requests sent) and "faults" (the
    kind of each failed attempt). A failure has "ok": false, "fault" (timeout,
    short_reply, bad_crc, wrong_address, wrong_function, exception, bad_reply),
    "exception" (the code, for an exception reply), "error" (the message,
    naming the port and baud rate), "attempts" and "faults"; an error of the
    port, a file or the broker has "error" only.

    The end of watch is one line per address with "summary": {"polls",
    "replies", "failed_readings", "faults": {kind: count}, "network"}, its "ok"
    false when polls were sent and none got a good reply; with --mqtt also "mqtt":
    {"delivered", "dropped", "unsent"} for that address's readings, and then
    one more line, "address" null, with "summary": {"mqtt": {"delivered",
    "dropped", "unsent", "connections_lost"}} for all of them.

    "network" is null on a local device; through a serial server it is
    {"allowance_ms" (what each reply is given beyond the far line),
    "round_trip_ms" (the smoothed round trip measured), "variation_ms",
    "samples" (measurements taken), "late_replies" (replies that came after
    their wait and were told apart)}.

MQTT
    watch --mqtt mqtt://[USER@]HOST[:PORT]/PREFIX (or mqtts:// for TLS) publishes
    every reading, a failed one included, as the JSON object --json prints, to
    PREFIX/ADDRESS/state with QoS 1. PREFIX/status is "online" (retained) while
    watch runs and "offline" after it, also when the process dies (the broker's
    last will). The broker is connected before the port is opened: a bad URL, a
    broker that cannot be reached, a refused login end the command with exit
    status 5 and nothing sent to the sensor. A broker lost later is sought again
    with a growing wait; the readings meanwhile wait in a queue and arrive in
    order afterwards, while the polls keep their period. Past the queue's bound
    the oldest readings are dropped; the summary says how many readings were
    delivered, dropped and never sent, and how often the connection was lost.

    The summary counts each address's readings at the broker, and then all of
    them with the connections lost. The options of the broker are watch's (see
    COMMANDS).

FAULTS
    timeout         nothing came before --timeout ran out ("no reply")
    short reply     fewer bytes than the reply has
    bad CRC         the check bytes do not match
    wrong address   a well-formed reply from another station
    wrong function  a well-formed reply to another function
    exception       the sensor refused the request; reported at once, without a
                    retry. The MODBUS exception code is named: 01 illegal
                    function, 02 illegal data address, 03 illegal data value,
                    04 slave device failure, 05 acknowledge, 06 slave device
                    busy, 08 memory parity error, 0A gateway path unavailable,
                    0B gateway target device failed to respond
    bad reply       stray bytes before or after the reply, or a reply whose
                    content is wrong (byte count, echo, address in an address
                    change reply)

EXIT STATUS
    0   success (also for --help and --version)
    1   no reply or a bad reply after all retries, or a change not confirmed
        (watch: polls were sent to a sensor and none of its got a good reply,
        unless --clean-stop; scan: no device found; restore: a parameter not
        confirmed, or the restore cut short); also a line that fails after it
        was opened
    2   usage: unknown command or option, a value refused by the checks, or a
        restore file refused; nothing was sent
    3   the port could not be opened (missing, in use, not a serial device)
    4   a result could not be written: standard output failed, or backup's
        FILE is not a regular file or could not be written whole
    5   watch --mqtt: the MQTT settings were refused (the URL, the password
        file, the TLS files), or the broker refused the login; nothing was sent
        to the sensor
    6   watch --mqtt: the broker could not be reached (no such host, nothing
        listening, no answer); nothing was sent to the sensor

    A stop signal (SIGINT, SIGTERM, SIGHUP) ends watch, scan and restore with
    their own end, also while the line is being opened; every other command
    gives its line back and ends by that signal.

ENVIRONMENT
    QV2716E_MQTT_PASSWORD
        The password for watch --mqtt's USER, when no --mqtt-password-file is given.
    QV2716E_DEVICE_ROOT
        Where the serial ports are looked for, in place of / (its sys/class/tty and
        dev/serial/by-id): a chroot's root. qv2716e-tool takes it too.

EXAMPLES
    qv2716e-cli --port /dev/ttyUSB0 read
        Read the wind speed of the sensor at address 2.

    qv2716e-cli --port /dev/ttyUSB0 --address 5 read --count 5 --json
        Read registers 0 to 4 as one JSON object.

    qv2716e-cli --port COM3 read --start 2
        Read the offset (register 2) through COM3 (qv2716e-cli --list-ports
        says which device that is).

    qv2716e-cli --port /dev/ttyUSB0 watch --interval 500 --csv > wind.csv
        Log the wind speed twice a second until Ctrl-C.

    qv2716e-cli --port /dev/ttyUSB0 watch --address 2,3 --mqtt mqtt://broker/wind --ha-discovery
        Publish the readings of the sensors at 2 and 3 to wind/2/state and
        wind/3/state, and announce both to Home Assistant.

    qv2716e-cli --port /dev/ttyUSB0 get-address
    qv2716e-cli --port /dev/ttyUSB0 set-address 7 && qv2716e-cli --port /dev/ttyUSB0 --address 7 info
        Find the sensor's address, give it address 7 and read its device
        information there.

    qv2716e-cli --port /dev/ttyUSB0 write-param 2 750
        Set the offset to 750 and read it back.

    qv2716e-cli --port /dev/ttyUSB0 scan --baud all
        Find every sensor on the line, at any of the four rates.
)HELP";
}

} // namespace qv::cli
