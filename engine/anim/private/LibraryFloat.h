// The float of a number in the motion and clip library files. Their readers refuse a file with a
// message, so a number beyond the float range (which no float can hold) refuses it too.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"

namespace nyra::anim {

// `value` as a float; std::runtime_error ("\"key\" is beyond the float range") for a number past
// the range, the JSON library's type error for anything but a number.
inline float LibraryFloat(const nlohmann::json& value, const char* key) {
    if (!value.is_number_float()) return value.get<float>();
    float out = 0.0f;
    if (!core::ContentFloat(value.get<double>(), out, key))
        throw std::runtime_error("\"" + std::string(key) + "\" is beyond the float range");
    return out;
}

} // namespace nyra::anim
