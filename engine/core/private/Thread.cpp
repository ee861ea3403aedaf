#include "core/Thread.h"

#include <pthread.h>

namespace nyra::core {

std::string TruncateUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) so the cut lands before a lead byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

void SetCurrentThreadName(std::string_view name) {
    const std::string cut = TruncateUtf8(name, 15);
    if (cut.empty()) return;
    pthread_setname_np(pthread_self(), cut.c_str());
}

} // namespace nyra::core
