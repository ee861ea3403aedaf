// Feeds arbitrary bytes to the skeleton-file reader: never a throw or a crash, and bone chains
// of whatever it accepts end (parent cycles included).
#include <cstdint>
#include <string_view>

#include "scripting/SkeletonSockets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto skeleton =
        nyra::scripting::ParseSkeletonFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!skeleton) return 0;
    for (const auto& socket : skeleton->sockets)
        (void)skeleton->ModelTransform(skeleton->FindBone(socket.bone));
    return 0;
}
