// A Modbus TCP master played by Debian's libmodbus (modbus_new_tcp), for
// tests of Quillon's Modbus TCP port against an implementation no one here
// wrote. Each operation's result goes on a line of its own, as
// tests/support/modbus_client.py prints them.
//
// usage: quillon-modbus-tcp-master PORT UNIT OPERATION...
//   read:ADDRESS:COUNT    read holding registers; prints the values
//   write:ADDRESS:VALUE   write a single register; prints "ok"

#include <modbus/modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT UNIT OPERATION...\n", argv[0]);
        return 2;
    }
    modbus_t* master = modbus_new_tcp("127.0.0.1", std::atoi(argv[1]));
    if (!master || modbus_set_slave(master, std::atoi(argv[2])) != 0 || modbus_connect(master) != 0) {
        std::fprintf(stderr, "cannot connect: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(master, 2, 0);
    for (int i = 3; i < argc; ++i) {
        char kind[8] = {};
        int address = 0;
        int value = 0;
        if (std::sscanf(argv[i], "%7[a-z]:%d:%d", kind, &address, &value) != 3) {
            std::fprintf(stderr, "not an operation: %s\n", argv[i]);
            return 2;
        }
        if (std::strcmp(kind, "read") == 0) {
            uint16_t registers[125] = {};
            if (modbus_read_registers(master, address, value, registers) != value) {
                std::printf("error %s\n", modbus_strerror(errno));
                continue;
            }
            for (int r = 0; r < value; ++r)
                std::printf(r == 0 ? "%u" : " %u", unsigned(registers[r]));
            std::printf("\n");
        } else if (modbus_write_register(master, address, uint16_t(value)) == 1) {
            std::printf("ok\n");
        } else {
            std::printf("error %s\n", modbus_strerror(errno));
        }
    }
    modbus_close(master);
    modbus_free(master);
    return 0;
}
