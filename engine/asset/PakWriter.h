// Writes pak files (the format read by core/PakMount.h) and checks their SHA-256 trailer.
// Used by the packaging flow; single-threaded, one writer per pak.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Sha256.h"

namespace nyra::asset {

struct PakWriterEntry {
    std::string name;       // virtual path in the pak, "/" separated
    std::string sourcePath; // empty: the entry is written from `bytes`
    std::vector<uint8_t> bytes;
};

enum class PakSignatureStatus : uint8_t { Valid = 0, Mismatch = 1, Unsigned = 2, NotAPak = 3 };

class PakWriter {
public:
    // Appends a pending entry read from `sourcePath` at Write time. Nothing is checked here:
    // a missing file costs its entry (one Warn at Write), a duplicate name is written twice
    // (readers keep the later record).
    void AddFile(const std::string& sourcePath, const std::string& name);
    // Appends a pending entry written from memory.
    void AddBytes(const std::string& name, std::vector<uint8_t> bytes);

    // Store entries as LZ4 (a block table and independent blocks of kPakLz4BlockSize original
    // bytes each) where that is smaller than the content; others are stored as they are.
    void SetCompress(bool compress) { m_Compress = compress; }
    // Append the SHA-256 of everything before it and set header flags bit 2.
    void SetSign(bool sign) { m_Sign = sign; }

    // Writes the pak beside its final name and renames it into place, so a failure leaves an
    // earlier file at `pakPath` untouched. False with one Asset error when the file cannot be
    // created or written, the index would not start and end below 4 GiB, or signing fails.
    bool Write(const std::string& pakPath);

    const std::vector<PakWriterEntry>& Entries() const { return m_Entries; }

private:
    std::vector<PakWriterEntry> m_Entries;
    bool m_Compress = false;
    bool m_Sign = false;
};

// Valid when the 32-byte trailer of a signed pak equals the SHA-256 of everything before it;
// Unsigned when header flags bit 2 is clear; NotAPak for an unreadable file, one shorter than
// a header or one without the "NPAK" magic; Mismatch otherwise. Logs nothing.
PakSignatureStatus VerifyPakSignature(const std::string& pakPath);

// SHA-256 of the file's first `size` bytes, read in chunks of 8 KiB. False when the file
// cannot be opened or is shorter than `size`. Logs nothing.
bool HashFilePrefix(const std::string& path, uint64_t size, core::Sha256Digest& out);

} // namespace nyra::asset
