/*
 * Turns a failed open of a serial port into one line of text in the interface language. It uses
 * the port's group for permission errors and the processes holding the port for a busy one, as
 * PortAccess reports them. Any other error gives an empty string.
 */
#include "app/port_problem.h"

#include "core/utf8_text.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "serial/port_access.h"

#include <cerrno>

namespace strido {

std::string portProblemText(int error, const std::string& path) {
    // The path and the holder's name are the system's and another program's text.
    const std::string port = Utf8Text::displayable(path);
    if (error == EACCES || error == EPERM) {
        const PortGroup group = PortAccess::group(path);
        // The sharper message needs all three facts: the group may open the port, it is in the
        // database, and this login lacks it. Anything else falls back to the plain no-permission
        // text.
        if (group.groupMayOpen && group.inDatabase && !group.inThisLogin) {
            return formatText(TarnicLanguage::get("PortGroupNotInLogin"), Utf8Text::displayable(group.name), port);
        }
        return formatText(TarnicLanguage::get("PortNoPermission"), port, Utf8Text::displayable(group.name));
    }
    if (error == EBUSY) {
        const auto holders = PortAccess::holders(path);
        if (holders.empty()) return formatText(TarnicLanguage::get("PortInUse"), port);
        return formatText(TarnicLanguage::get("PortHeldBy"), port, Utf8Text::displayable(holders.front().command),
                          holders.front().pid);
    }
    return {};
}

}  // namespace strido
