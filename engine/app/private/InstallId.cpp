/*
 * Returns the install's stored id, or makes a random 64-bit one and tries to save it for later
 * runs.
 */
#include "app/InstallId.h"

#include <cstdint>
#include <cstdio>
#include <random>

#include "core/Files.h"
#include "core/Log.h"

namespace nyra::app {

std::string LoadOrCreateInstallId(const std::string& savedDir) {
    const std::string path = savedDir + "/install_id.txt";
    if (std::optional<std::string> text = core::ReadWholeFile(path); text && !text->empty()) return *text;
    std::random_device device;
    const uint64_t high = device();
    const uint64_t low = device();
    char id[17];
    // Zero padding keeps the id at 16 digits, so 255 becomes 00000000000000ff; the 17th char holds
    // the terminator, which is not written to the file.
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>((high << 32) | (low & 0xFFFFFFFFull)));
    (void)core::CreateDirectories(savedDir);
    if (!core::WriteFileAtomic(path, std::string_view(id, 16))) {
        LogApp.Warn("Install id: could not write {}; {} is this run's id only", path, id);
    }
    return id;
}

} // namespace nyra::app
