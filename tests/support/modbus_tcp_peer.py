#!/usr/bin/python3
"""A MODBUS TCP server that is not ours, for the tests: pymodbus's own server (Debian's
python3-pymodbus) holding the units given on the command line, each with the sensor's registers
(wind speed, scaling coefficient, offset, ...) and its parameters at 0x0A00. It listens on a free
port of 127.0.0.1, says the port on its first line, and serves until it is ended. A unit it does
not hold is answered as a gateway answers for a device that did not respond (exception 0x0B).

    modbus_tcp_peer.py WIND UNIT [UNIT...]
"""
import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.exceptions import NoSuchSlaveException
from pymodbus.server.async_io import ModbusTcpServer

PARAMETERS = 0x0A00


class SensorRegisters(ModbusSequentialDataBlock):
    """The sensor's registers as pymodbus keeps them, with one habit of the sensor's own: a
    parameter written at 0x0A01 to 0x0A05 is what registers 1 to 5 then read."""

    def setValues(self, address, values):
        super().setValues(address, values)
        for offset, value in enumerate(values):
            register = address + offset - PARAMETERS
            if 1 <= register <= 5:
                super().setValues(register, [value])


class GatewayContext(ModbusServerContext):
    """Takes requests for every unit, as a gateway does, so that pymodbus answers a unit it does
    not hold with 0x0B (its framer would otherwise drop them unanswered)."""

    def slaves(self):
        return list(range(1, 248))

    def __getitem__(self, unit):
        if unit not in self._slaves:
            raise NoSuchSlaveException(f"no device at {unit}")
        return self._slaves[unit]


async def serve(wind, units):
    def registers():
        values = [0] * (PARAMETERS + 8)
        values[0:5] = [wind, 10000, 0, 0, 3]
        values[PARAMETERS + 1:PARAMETERS + 6] = [10000, 0, 0, 0, 3]
        return SensorRegisters(0, values)

    slaves = {unit: ModbusSlaveContext(hr=registers(), ir=registers(), zero_mode=True)
              for unit in units}
    server = ModbusTcpServer(GatewayContext(slaves=slaves, single=False),
                             address=("127.0.0.1", 0))
    running = asyncio.create_task(server.serve_forever())
    await server.serving
    print(server.server.sockets[0].getsockname()[1], flush=True)
    await running


def main():
    logging.disable(logging.CRITICAL)
    wind = int(sys.argv[1])
    units = [int(unit) for unit in sys.argv[2:]]
    asyncio.run(serve(wind, units))


if __name__ == "__main__":
    main()
