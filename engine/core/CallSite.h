#pragma once
// The file and line of a function's caller, taken as a default argument:
//     void Create(..., core::CallSite site = core::CallSite::Current());
// The compiler builtins stand in for std::source_location, which clang 14 (the fuzz build's
// compiler) cannot use with this standard library.

#include <cstdint>

namespace nyra::core {

struct CallSite {
    const char* file = "";
    uint32_t line = 0;

    static constexpr CallSite Current(const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE()) {
        return CallSite{file, line};
    }
};

} // namespace nyra::core
