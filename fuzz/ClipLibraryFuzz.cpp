// Clip library files: the reader returns true, or false with a message and the record at its
// defaults; it never throws and never crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "anim/ClipLibraryDesc.h"

using namespace nyra::anim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ClipLibraryDesc desc;
    std::string error;
    if (ParseClipLibrary(std::string_view(reinterpret_cast<const char*>(data), size), desc, &error)) return 0;
    if (error.empty() || !desc.hip.empty() || !desc.clips.empty() || !desc.feet.empty() || desc.smoothing != 0.25f)
        __builtin_trap();
    return 0;
}
