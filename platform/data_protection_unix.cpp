// The machine's id on Linux: the one systemd or D-Bus keeps for this installation.
#include "platform/data_protection.h"

#include <fstream>

namespace data_protection {

std::optional<std::string> machineId()
{
    for (const char *file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        if (in && std::getline(in, id)) {
            while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\t'))
                id.pop_back();
            if (!id.empty())
                return id;
        }
    }
    return std::nullopt;
}

} // namespace data_protection
