/*
 * Checks an .ico file and places a copy of it beside an executable. ReplaceExeIcon reads the
 * source, has ParseIcoFile walk its directory, and writes the unchanged source bytes to the
 * executable's path with ".ico" appended; the executable itself is not opened. The parsed images
 * serve there only as a check: nothing is written unless each entry's data lies inside the file.
 */
#include "asset/ExeIcon.h"

#include <string_view>

#include "core/Files.h"

namespace nyra::asset {

namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

bool ParseIcoFile(const uint8_t* data, size_t size, const std::string& icoPath, IcoFile& out, std::string& error) {
    out.images.clear();
    // The size test comes first, so header fields are read only when all six bytes are there;
    // empty input stops here.
    if (size < kHeaderSize || U16(data) != 0 || U16(data + 2) != 1 || U16(data + 4) == 0) {
        error = "not an .ico file: " + icoPath;
        return false;
    }
    const size_t count = U16(data + 4);
    if (size < kHeaderSize + kEntrySize * count) {
        error = "truncated .ico: " + icoPath;
        return false;
    }
    out.images.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = data + kHeaderSize + kEntrySize * i;
        IcoImage image;
        image.entry.width = p[0];
        image.entry.height = p[1];
        image.entry.colorCount = p[2];
        image.entry.reserved = p[3];
        image.entry.planes = U16(p + 4);
        image.entry.bitCount = U16(p + 6);
        image.entry.bytesInResource = U32(p + 8);
        image.entry.imageOffset = U32(p + 12);
        // Compare in 64 bits: offset + length of two u32 fields may not fit in 32.
        const uint64_t end = uint64_t{image.entry.imageOffset} + image.entry.bytesInResource;
        // With a size of 100, offset 90 and length 10 pass (end 100), while length 11 does not.
        // Images gathered so far are dropped, so a failure leaves no partial list.
        if (image.entry.bytesInResource == 0 || end > size) {
            out.images.clear();
            error = "corrupt .ico entry in " + icoPath;
            return false;
        }
        image.bytes.assign(data + image.entry.imageOffset, data + end);
        out.images.push_back(std::move(image));
    }
    return true;
}

bool ReplaceExeIcon(const std::string& exePath, const std::string& icoPath, std::string& error) {
    // An .ico holds at most 65,535 images addressed by 32-bit offsets.
    const auto bytes = core::ReadWholeFileBytes(icoPath, uint64_t{UINT32_MAX} + 1);
    const std::vector<uint8_t> empty;
    // A file that could not be read counts as empty, which ParseIcoFile refuses.
    const std::vector<uint8_t>& content = bytes ? *bytes : empty;
    IcoFile ico;
    if (!ParseIcoFile(content.data(), content.size(), icoPath, ico, error)) return false;
    const std::string target = exePath + ".ico";
    if (!core::WriteFileAtomic(target, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()))) {
        error = "cannot write the icon file " + target;
        return false;
    }
    return true;
}

} // namespace nyra::asset
