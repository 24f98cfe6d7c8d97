"""A Modbus master over UDP or TCP, played by Debian's pymodbus, for tests
of Quillon against a Modbus implementation no one here wrote.

usage: modbus_client.py rtu|udp|tcp|rtu-tcp PORT UNIT OPERATION...
  read:ADDRESS:COUNT      read holding registers; prints the values
  write:ADDRESS:VALUE     write a single register; prints "ok"
Each result goes on a line of its own; an exception answer prints
"exception CODE", no answer at all "no answer". With rtu the datagrams carry RTU
frames; with udp, Modbus/UDP (an MBAP header and the PDU). tcp is Modbus TCP
(ModbusTcpClient), rtu-tcp RTU frames over a TCP connection."""

import sys

from pymodbus.client import ModbusTcpClient, ModbusUdpClient
from pymodbus.exceptions import ModbusException
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer


def main():
    transport = sys.argv[1]
    framer = ModbusRtuFramer if transport.startswith("rtu") else ModbusSocketFramer
    port, unit = int(sys.argv[2]), int(sys.argv[3])
    kind = ModbusTcpClient if transport in ("tcp", "rtu-tcp") else ModbusUdpClient
    client = kind("127.0.0.1", port=port, framer=framer, timeout=2, retries=0)
    client.connect()
    for operation in sys.argv[4:]:
        kind, address, value = operation.split(":")
        try:
            if kind == "read":
                answer = client.read_holding_registers(int(address), int(value), slave=unit)
            else:
                answer = client.write_register(int(address), int(value), slave=unit)
        except ModbusException:
            print("no answer", flush=True)
            continue
        if answer.isError():
            code = getattr(answer, "exception_code", None)
            print("exception %s" % code if code is not None else "no answer", flush=True)
        elif kind == "read":
            print(" ".join(str(register) for register in answer.registers), flush=True)
        else:
            print("ok", flush=True)
    client.close()


if __name__ == "__main__":
    main()
