/*
 * Prints the serial ports the services find, name then path, or one line when there are none; both
 * cases return status 0.
 */
#include "cli/commands.h"

#include "cli/cli_services.h"
#include "serial/serial_port_manager.h"
#include "core/utf8_text.h"

#include <cstdio>

namespace strido {

int runPortsCommand(CliServices& services) {
    const auto& ports = services.ports().availablePorts();
    if (ports.empty()) {
        std::printf("No serial ports found.\n");
        return 0;
    }
    for (const auto& port : ports) {
        // Names are padded to 24 bytes so that the paths line up in one column.
        std::printf("%-24s %s\n", Utf8Text::printable(port->name()).c_str(), Utf8Text::printable(port->path()).c_str());
    }
    return 0;
}

}  // namespace strido
