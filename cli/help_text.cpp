#include "help_text.h"

namespace qv::cli {

std::string HelpText() {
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
    read [--start R] [--count N] [--wind-scale K]
        Read N holding registers (1 to 8, default 1) from register R (0 to 255,
        default 0) and print each by its own number, whatever R is: register 0 is
        the wind speed in m/s, register 1 the scaling coefficient (value / 10000,
        four decimals), register 2 the offset (signed), register 3 value / 100
        (two decimals, signed), register 4 the baud code, each in the window's
        form (a value of 65535 shows as 0 in these five, as in the window). Any
        other register is printed as its raw number.

        --wind-scale K  the wind speed is the register's value times K (above 0,
        at most 1000; default 1, the whole m/s the window shows), with as many
        decimals as K needs: 0.1 for a sensor that reports tenths of m/s shows
        63 as 6.3. Only the wind speed's value and text change; JSON keeps the
        register's "raw".

    watch [--start R] [--count N] [--interval MS] [--csv] [--wind-scale K]
        Poll as read does every MS milliseconds (50 to 60000, default 1000) until
        stopped (SIGINT or Ctrl-C, SIGTERM, or SIGHUP when the terminal or ssh
        session closes), or until its output fails or its reader goes away.
        Each reading is one line that
        begins with its local time in ISO 8601 with milliseconds; with --csv one
        comma-separated row under a header row of "time", the registers and
        "fault". A poll that fails after its retries is reported on standard error
        and watching goes on; with --csv it is also a row with its time, empty
        values and the fault kind in the last column, with --json an object with
        "ok": false, so that a gap in the series shows. At the end a summary of
        polls sent, good replies, faults by kind and failed readings goes to
        standard error in every output mode (with --json also an object with
        "summary" to standard output). The exit status is 1 when polls were
        sent to a sensor and none got a good reply.

        --clean-stop  a stop signal ends the watch with exit status 0 whatever
        the readings were, as a service manager stopping it expects (the
        service unit qv2716e-watch@.service gives it).

        --address A,B,...  (watch only) several sensors on the bus, polled in
        turn, each once every MS milliseconds. Each line then names its address
        ("TIME address 3: register 0 ..."; with --csv an "address" column after
        "time"; with --json the "address" field), and the summary is one per
        address. A sensor that does not answer is not asked again in the same
        round (--retries applies to the other faults), so that it costs the
        others one timeout each round. A single address prints as before.

        --mqtt URL  also publish every reading to an MQTT broker, see MQTT.

    info
        Read the device information (function 0x26): eleven characters from a
        sixteen-byte reply. The address is --address rounded to the nearest whole
        number, as the window takes it for this request.

    get-address
        Read the bus address of the sensor: a read of register 0 at station 250,
        which any QV2716E answers from its own address. Only one sensor may be on
        the bus.

    set-address NEW
        Give the sensor the bus address NEW, 1 to 247, the addresses the sensor
        takes (0, the broadcast address at which no sensor answers, and 248 to 255,
        which MODBUS reserves, are refused; the window still sends them). The change is sent through address 0, so only one
        sensor may be on the bus. The reply must carry NEW in its byte 3; then
        register 0 is read at NEW to confirm. Says plainly whether the change took;
        the exit status is 1 unless the reply was good and the sensor answers at NEW.

    write-param INDEX VALUE
        Write calibration register 0x0A00 + INDEX (INDEX 0 to 5) at --address with
        the window's checks and conversion: VALUE must be a number; index 1, the
        scaling coefficient, 0.2 to 6, is sent times 10000; index 2, the offset, 1
        to 1000; a negative value of the other indices is sent as 0; the value is
        rounded to the nearest whole number, halves to even, and must come to 0 to
        65535. The reply must be the echo of the request. Then holding register
        INDEX is read back and compared, and the result names it ("read back
        holding register 2: 750"); register 0 reads the wind speed, so index 0 is
        confirmed by its echo only. Where the register value written is not the
        number typed, or the register reads as another number, the result names
        both ("wrote 1.5 (register value 2, reads as 0.02)") and a warning on
        standard error says what to give instead: register 3 reads its value /
        100 although its write takes the value itself, so 1.50 is written as 150.

    scan [--from N] [--to N] [--baud LIST|all] [--timeout MS]
        Find the devices on the line: send the one-register poll (function 3,
        register 0) to every address from N (default 1) to N (default 247) at
        every rate of LIST (rates separated by commas, as 4800,9600; all is
        2400, 4800, 9600 and 19200; default the --baud rate), one rate after the
        other. A device counts only for a reply that passes every check, or for
        an exception reply, which names the device's address: it is printed at
        once with its rate, its wind speed (or "answers with exception N") and
        its device information, read there and then. At the end a table of the
        devices by address and a count. A poll that gets nothing is not sent
        again; one that gets bytes failing a check is sent once more, and if
        that fails too the address is named on standard error ("noise on the
        line, or two devices at the same address") and not counted. On a
        terminal a progress line on standard error shows the addresses done, the
        devices found and the time left; nothing of it where standard error is
        a file or a pipe. Ctrl-C, SIGTERM or SIGHUP ends the scan with the table
        so far. --from N and --to N are the first and last address to probe,
        1 to 247. The exit status is 0 when a device was found, else 1. scan
        probes every address and chooses its own retries: --address and
        --retries are refused (exit status 2).

        The wait for each reply is cut to what a sensor needs at the rate: 20
        ms of turnaround (the sensor and a USB adapter's latency timer), the
        reply's characters and 3.5 characters of silence: 31 ms for the poll at
        9600 baud (41 ms for the device information), 26 ms at 19200, 42 ms at
        4800, 64 ms at 2400. Through a serial server the network's allowance is
        added (see --port), and a reply that comes after its wait is told apart
        from the next address's and its address asked again. Behind a slow
        converter on a local line (a radio link) give a longer wait with
        --timeout, as --timeout 200; there a sensor that answers too late is
        missed.

OPTIONS
    --port DEVICE
        The serial device. COM1 to COM25, in upper or lower case, are numbered as
        the window numbers its port list (qv2716e-tool --list-ports) and as
        Windows numbers them: each built-in port that exists keeps its number
        (COM1 is /dev/ttyS0), each USB adapter present takes the lowest number
        left, in the order of its name in /dev/serial/by-id; --list-ports shows
        them. Any other COM number is refused (a file of that name is ./COM26).
        Without --port a command uses the machine's only serial port; where
        there is none, or more than one, it is refused with the list.
        A serial server on the network: tcp://HOST:PORT (raw TCP; the server's
        line keeps the rate set on it, and --baud only says what that is) or
        rfc2217://HOST:PORT (the rate is set on the server's line). Over the
        network each reply is given an allowance measured on the line as TCP
        measures its round trip (the smoothed round trip and four times its
        variation, 5 ms to 3 s; 1 s before a measurement), unless --timeout is
        given. A server that vanishes without closing ends the command as a lost
        connection: about 10 s after its last answer over RFC 2217, 25 s of
        unacknowledged requests over raw TCP.
    --baud RATE
        2400, 4800, 9600 (default) or 19200. For scan a list, or all.
    --address N
        The sensor's bus address, 0 to 255, default 2. A fractional number is
        rounded down (rounded to nearest for info), as in the window.
    --timeout MS
        How long to wait for a complete reply after each request, 1 to 60000
        milliseconds, default 1000 (for scan, chosen from the rate; see scan).
    --retries N
        How many times a request is sent again after a fault, 0 to 100, default 2.
        An exception reply is never sent for again.
    --list-ports
        Print which device each COM number opens, one line each, as
        qv2716e-tool --list-ports does, and exit.
    --json
        Print every result as one JSON object per line; see JSON OUTPUT. Errors
        also go to standard error; usage errors (exit status 2) only there.
    -v, --verbose
        Show every request and reply in hexadecimal (of a long reply the first
        32 bytes and how many came), and every retry, on standard error; for a
        serial server, first the address the connection reached, and the reply
        allowance and round trip whenever they move.
    -h, --help
        Show this text; after a command (COMMAND --help), that command's own
        options in short.
    --version
        Print the program's name and version.

    These options may stand before or after the command; a command's own
    options (see COMMANDS) follow the command. --name=value works as well as
    --name value. Numbers take the window's form: an optional sign, digits, an
    optional decimal point and an optional exponent.

BACKUP AND RESTORE
    backup --out FILE
        Read the device information and calibration parameters 1 to 5 of the
        sensor at --address (one read of holding registers 1 to 5, where the
        sensor shows what was written to 0x0A01 to 0x0A05) and write them to
        FILE, replacing it, only once everything was read. FILE must be a
        regular file or nothing yet (a symbolic link is followed, and its target
        written); a device, a FIFO, a socket or a directory is refused before
        the port is opened (exit status 4). The file is written whole or not at
        all: to a temporary file of its own beside it, synced, then renamed over
        it; an existing file keeps its permissions. Parameter 0 is not
        in it: holding register 0 reads the wind speed, so what was written
        to 0x0A00 cannot be read. The file is JSON: {"kind": "qv2716e-backup",
        "version": 1, "address", "info", "parameters": [{"index", "name",
        "raw" (the register value), "text" (the VALUE write-param takes to
        write it: the scaling coefficient as raw / 10000, the others raw)}]}.

    restore [--with-baud] FILE
        Write the parameters of FILE to the sensor at --address (not the
        file's address, so that a backup can go onto another sensor), each as
        write-param does, read each back and report it at once. The whole file
        is checked first, and the port is not opened when it is refused (exit
        status 2, nothing written): not a regular file, not JSON, another kind
        or version, an index outside 1 to 5 or given more than once, a text
        write-param refuses, or a text that does not write its raw value. A
        file may hold fewer parameters; the others are left alone. The baud
        code (parameter 4) is written last, and only when it is the sensor's
        own code or --with-baud is given: another code moves the sensor to
        another rate, where nothing on this line may reach it; a code left
        alone is said. A stop signal (SIGINT, SIGTERM, SIGHUP) is taken
        between two parameters, never inside one; a stop, a device that goes
        away or a parameter not confirmed ends with a line that says which
        parameters were confirmed, not confirmed, left alone and not written,
        and exit status 1.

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

    --mqtt-password-file FILE
        the password for the URL's USER, the file's content (one trailing line
        end aside; a regular file only); without it the environment variable
        QV2716E_MQTT_PASSWORD. A password in the URL is
        refused: the process list and the shell history would show it.
    --mqtt-insecure
        allow a password over plain mqtt://, which sends it in the clear.
    --mqtt-cafile FILE
        the certificate authority for mqtts:// (default: the system's).
    --mqtt-cert FILE, --mqtt-key FILE
        a client certificate and its key, for mqtts://.
    --mqtt-queue N
        the most readings kept while the broker is away (default 10000).
    --ha-discovery[=PREFIX]
        Home Assistant discovery under PREFIX (default homeassistant): for each
        sensor, retained, a wind speed sensor and a fault binary sensor, one
        device per address with its device information (read with info first)
        as the model; the wind speed shown with the decimals of --wind-scale.
    These options need --mqtt. The summary counts each address's readings at the
    broker, and then all of them with the connections lost.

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
