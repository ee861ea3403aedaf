// Feeds random argument lists to every r.* command of a renderer built without a device.
// No handler may crash, throw or answer with nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Console.h"
#include "rhi/Renderer.h"

// The fuzz build embeds no shaders; a renderer without a device never asks for one.
namespace nyra::rhi {
__attribute__((weak)) const uint32_t* FindEmbeddedShader(const char*, size_t* wordCount) {
    *wordCount = 0;
    return nullptr;
}
} // namespace nyra::rhi

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nyra::rhi::Renderer* renderer = [] {
        auto* r = new nyra::rhi::Renderer();
        r->RegisterCommandsWithoutDevice();
        return r;
    }();
    (void)renderer;
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& [name, command] : nyra::core::ConsoleSystem::Get().Commands())
            if (name.rfind("r.", 0) == 0) out.push_back(name);
        return out;
    }();
    if (size == 0 || names.empty()) return 0;
    // First byte: the command; the rest: argument words split at NUL bytes and blanks.
    std::string line = names[data[0] % names.size()];
    std::string word;
    for (size_t i = 1; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0' || c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) line += " " + word;
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) line += " " + word;
    std::vector<std::string> args;
    std::string name;
    nyra::core::ConsoleSystem::Tokenize(line, name, args);
    const auto& commands = nyra::core::ConsoleSystem::Get().Commands();
    const auto it = commands.find(name);
    if (it == commands.end()) __builtin_trap();
    // Called directly: the console's own catch must never be what saves us.
    const std::string reply = it->second.handler(args);
    if (reply.empty()) __builtin_trap();
    return 0;
}
