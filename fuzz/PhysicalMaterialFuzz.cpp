// Feeds arbitrary bytes to the physical material reader. Whatever it accepts carries finite
// values only: a material never hands the simulation a NaN or an infinity.
#include <cmath>
#include <cstdint>
#include <span>

#include "physics/PhysicalMaterial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<nyra::physics::PhysicalMaterial> material =
        nyra::physics::ParsePhysicalMaterialFile(std::span<const uint8_t>(data, size));
    if (!material) return 0;
    if (!std::isfinite(material->friction) || !std::isfinite(material->restitution) || !std::isfinite(material->density))
        __builtin_trap();
    return 0;
}
