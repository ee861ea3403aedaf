/*
 * Walks a SPIR-V module's instructions once, collecting location decorations, types, constants and
 * input variables into maps keyed by result id, and then resolves each input variable to the
 * locations it covers. The second step waits for the whole walk, so it does not depend on the
 * order in which the module declares things.
 */
#include "rhi/private/vulkan/SpirvInputs.h"

#include <algorithm>
#include <unordered_map>

namespace nyra::rhi::vulkan {

namespace {

constexpr uint32_t kMagic = 0x07230203u;
constexpr uint32_t kOpTypeMatrix = 24;
constexpr uint32_t kOpTypeArray = 28;
constexpr uint32_t kOpTypePointer = 32;
constexpr uint32_t kOpConstant = 43;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kDecorationLocation = 30;
constexpr uint32_t kStorageInput = 1;

struct InputVariable {
    uint32_t pointerType, id;
};
struct ArrayType {
    uint32_t element, lengthId;
};

} // namespace

std::optional<std::vector<uint32_t>> SpirvInputLocations(const uint32_t* words, size_t wordCount) {
    // Five words is the SPIR-V header, so instructions start at index 5. A module in the opposite
    // byte order fails the magic test.
    if (!words || wordCount < 5 || words[0] != kMagic) return std::nullopt;
    std::unordered_map<uint32_t, uint32_t> location, pointee, columns, constants;
    std::unordered_map<uint32_t, ArrayType> arrays;
    std::vector<InputVariable> inputs;
    for (size_t at = 5; at < wordCount;) {
        const uint32_t count = words[at] >> 16, op = words[at] & 0xFFFFu;
        // A count of 0 would never advance the loop, and one that runs past the end would read
        // outside the words.
        if (count == 0 || at + count > wordCount) return std::nullopt;
        const uint32_t* w = words + at;
        if (op == kOpDecorate && count >= 4 && w[2] == kDecorationLocation) location[w[1]] = w[3];
        else if (op == kOpTypePointer && count >= 4) pointee[w[1]] = w[3];
        else if (op == kOpTypeMatrix && count >= 4) columns[w[1]] = w[3];
        else if (op == kOpTypeArray && count >= 4) arrays[w[1]] = {w[2], w[3]};
        else if (op == kOpConstant && count >= 4) constants[w[2]] = w[3];
        else if (op == kOpVariable && count >= 4 && w[3] == kStorageInput) inputs.push_back({w[1], w[2]});
        at += count;
    }
    // The locations a variable of `type` takes: one per matrix column and per element of an
    // array of constant length, else one.
    auto width = [&](uint32_t type) {
        // An array of 3 matrices with 4 columns gives 1 * 3 = 3 at the array, then 3 * 4 = 12 at
        // the matrix. The depth limit ends the walk even if a malformed module has an array type
        // that contains itself.
        uint32_t n = 1;
        for (int depth = 0; depth < 8; ++depth) {
            if (const auto a = arrays.find(type); a != arrays.end()) {
                const auto length = constants.find(a->second.lengthId);
                // Only OpConstant values are collected, so an array sized by a specialization
                // constant counts as one element.
                n *= length != constants.end() ? std::max(length->second, 1u) : 1u;
                type = a->second.element;
                continue;
            }
            if (const auto m = columns.find(type); m != columns.end()) n *= std::max(m->second, 1u);
            break;
        }
        // The cap bounds how many locations a corrupt length can add.
        return std::min(n, 64u);
    };
    std::vector<uint32_t> read;
    for (const InputVariable& v : inputs) {
        const auto found = location.find(v.id);
        if (found == location.end()) continue; // a built-in
        const auto type = pointee.find(v.pointerType);
        const uint32_t n = type != pointee.end() ? width(type->second) : 1u;
        for (uint32_t i = 0; i < n; ++i) read.push_back(found->second + i);
    }
    // Variables can share a location, for example through different components, so duplicates are
    // dropped after sorting.
    std::sort(read.begin(), read.end());
    read.erase(std::unique(read.begin(), read.end()), read.end());
    return read;
}

} // namespace nyra::rhi::vulkan
