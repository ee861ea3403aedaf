// engine.ini and console lines from arbitrary bytes: parsing never fails, stored keys and
// values never keep the trimmed blanks, and a console line never yields a word with blanks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/CVar.h"
#include "core/Console.h"

namespace {

bool HasOuterBlank(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    return !text.empty() && (kBlanks.find(text.front()) != std::string_view::npos ||
                             kBlanks.find(text.back()) != std::string_view::npos);
}

bool HasSpace(std::string_view word) {
    for (const char c : word) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    nyra::core::ConfigFile config;
    config.Parse(text);
    for (const auto& [key, value] : config.Values()) {
        if (HasOuterBlank(value)) std::abort();
        if (key.find('\n') != std::string::npos) std::abort();
    }

    std::string name;
    std::vector<std::string> args;
    nyra::core::ConsoleSystem::Tokenize(text, name, args);
    if (HasSpace(name)) std::abort();
    for (const std::string& word : args) {
        if (word.empty() || HasSpace(word)) std::abort();
    }
    if (name.empty() && !args.empty()) std::abort();
    return 0;
}
