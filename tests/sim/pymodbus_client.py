#!/usr/bin/env python3
"""pymodbus's MODBUS TCP client, a master that knows nothing of this tool, against the
simulator's gateway: HOST PORT UNIT ABSENT_UNIT. It reads the wind register of UNIT, writes
a calibration register and reads it back, and asks ABSENT_UNIT, where nobody answers; it
prints one line for each, as the test compares them. Exit status 77 when pymodbus is not
installed, 1 when a step does not go as a MODBUS master expects."""

import sys

try:
    from pymodbus.client import ModbusTcpClient
    from pymodbus.pdu import ExceptionResponse
except ImportError as missing:
    print(f"pymodbus is not installed: {missing}", file=sys.stderr)
    sys.exit(77)

OFFSET_REGISTER = 0x0A02
OFFSET_SHOWN_AT = 2
OFFSET_VALUE = 777


def main():
    host, port, unit, absent = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    client = ModbusTcpClient(host, port=port, timeout=5, retries=0)
    if not client.connect():
        print(f"cannot connect to {host}:{port}", file=sys.stderr)
        return 1
    try:
        wind = client.read_holding_registers(0, 1, slave=unit)
        if wind.isError():
            print(f"read of the wind failed: {wind}", file=sys.stderr)
            return 1
        print(f"wind {wind.registers[0]}")

        written = client.write_register(OFFSET_REGISTER, OFFSET_VALUE, slave=unit)
        if written.isError():
            print(f"write failed: {written}", file=sys.stderr)
            return 1
        print(f"wrote {written.value} at {written.address:#06x}")

        back = client.read_holding_registers(OFFSET_SHOWN_AT, 1, slave=unit)
        if back.isError():
            print(f"read-back failed: {back}", file=sys.stderr)
            return 1
        print(f"read back {back.registers[0]}")

        nobody = client.read_holding_registers(0, 1, slave=absent)
        if not isinstance(nobody, ExceptionResponse):
            print(f"unit {absent} gave no exception: {nobody}", file=sys.stderr)
            return 1
        print(f"unit {absent}: exception {nobody.exception_code:#04x}")
    finally:
        client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
