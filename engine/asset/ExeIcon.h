// The icon of a packaged game's executable. A standard .ico file is read and checked here; an
// ELF executable carries no icon resources (Linux desktops take icons from files), so the
// checked icon is placed beside the executable as "<executable>.ico". Logs nothing: callers
// print the error text. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nyra::asset {

// One 16-byte directory entry of an .ico file, as stored (little-endian).
struct IcoDirectoryEntry {
    uint8_t width = 0;  // 0 means 256
    uint8_t height = 0; // 0 means 256
    uint8_t colorCount = 0;
    uint8_t reserved = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t bytesInResource = 0;
    uint32_t imageOffset = 0; // from the start of the file
};

struct IcoImage {
    IcoDirectoryEntry entry;
    std::vector<uint8_t> bytes; // bytesInResource bytes from imageOffset
};

struct IcoFile {
    std::vector<IcoImage> images; // in directory order, at least one
};

// Checks and splits an .ico file held in memory; never reads outside [data, data + size).
// False with `error` set to "not an .ico file: <path>" (shorter than its header, reserved not 0,
// type not 1 or no images), "truncated .ico: <path>" (the directory runs past the end) or
// "corrupt .ico entry in <path>" (an image of 0 bytes or one that runs past the end). `icoPath`
// only names the file in those texts.
bool ParseIcoFile(const uint8_t* data, size_t size, const std::string& icoPath, IcoFile& out, std::string& error);

// Reads the .ico file whole, checks it as ParseIcoFile does and writes it unchanged to
// `exePath` + ".ico", replacing that file. False with `error` set to one of ParseIcoFile's texts
// (an unreadable file is "not an .ico file: ...") or "cannot write the icon file <path>"; the
// executable itself is never changed.
bool ReplaceExeIcon(const std::string& exePath, const std::string& icoPath, std::string& error);

} // namespace nyra::asset
