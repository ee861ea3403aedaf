// Motion library files: the reader returns true, or false with a message and the record at its
// defaults; it never throws and never crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "anim/MotionLibraryDesc.h"

using namespace nyra::anim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MotionLibraryDesc desc;
    std::string error;
    const bool ok = ParseMotionLibrary(std::string_view(reinterpret_cast<const char*>(data), size), desc, &error);
    if (ok) {
        if (desc.model.empty()) __builtin_trap();
        (void)ResolveClipLibraryPath("Data/hero.motionlib.json", desc);
        (void)ResolveRelativePath("a/b/c.json", desc.model);
        return 0;
    }
    const MotionLibraryDesc defaults;
    if (error.empty() || !desc.model.empty() || !desc.sidecar.empty() || desc.hip != defaults.hip ||
        !desc.speedMap.empty() || !desc.filter.anyOf.empty() || desc.forward != defaults.forward || !desc.traversal)
        __builtin_trap();
    return 0;
}
