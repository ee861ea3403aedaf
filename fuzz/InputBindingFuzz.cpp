// Binding texts come from project files; any text must parse or be refused without harm.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/InputBinding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto binding = nyra::core::ParseInputBinding(text, 1.0f);
    if (binding && binding->kind == nyra::core::BindingKind::Key && binding->key == nyra::core::Key::Unknown) {
        __builtin_trap();  // "Unknown" is never a binding
    }
    return 0;
}
