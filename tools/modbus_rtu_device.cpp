// A Modbus RTU device on a serial path, played by Debian's libmodbus: the
// unit named on the command line answers from a map of 100 coils and 100
// holding registers (register i starts at i * 10), until it is ended. For
// tests of Quillon against a Modbus implementation no one here wrote.
//
// usage: quillon-modbus-device PATH UNIT

#include <modbus/modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH UNIT\n", argv[0]);
        return 2;
    }
    modbus_t* device = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (!device || modbus_set_slave(device, std::atoi(argv[2])) != 0 || modbus_connect(device) != 0) {
        std::fprintf(stderr, "cannot serve on %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* map = modbus_mapping_new(100, 0, 100, 0);
    for (int i = 0; i < 100; ++i)
        map->tab_registers[i] = static_cast<uint16_t>(i * 10);
    std::printf("ready\n");
    std::fflush(stdout);
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int length = modbus_receive(device, request);
        if (length > 0)
            modbus_reply(device, request, length, map);
        else if (length < 0 && errno != EMBBADCRC && errno != EMBBADDATA)
            break;
    }
    modbus_mapping_free(map);
    modbus_close(device);
    modbus_free(device);
    return 0;
}
