// The file access of the model importer: every file Assimp opens (the model and the buffers,
// images and includes it names) is read whole through the loader's ModelFileReader (the content
// path of the virtual file system in the engine, so models load from paks and loose files alike
// and cannot reach outside the content root). Read only. Private to the asset area; Assimp's
// types stay behind ModelLoader.h.
#pragma once

#include <cstdint>
#include <vector>

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>

#include "asset/ModelFileReader.h"

namespace nyra::asset {

// A whole file in memory with a read position.
class MemoryIOStream final : public Assimp::IOStream {
public:
    explicit MemoryIOStream(std::vector<uint8_t> bytes) : m_Bytes(std::move(bytes)) {}
    ~MemoryIOStream() override = default;

    // Whole items only: min(count, left / size) items, 0 for a size of 0.
    size_t Read(void* buffer, size_t size, size_t count) override;
    // Writes nothing.
    size_t Write(const void* buffer, size_t size, size_t count) override;
    // From the start (0), the position (1) or the end (other); the offset wraps as an unsigned
    // number, so a "negative" offset moves back. A target past the end fails and keeps the
    // position; the end itself is allowed.
    aiReturn Seek(size_t offset, aiOrigin origin) override;
    size_t Tell() const override { return static_cast<size_t>(m_Position); }
    size_t FileSize() const override { return m_Bytes.size(); }
    void Flush() override {}

private:
    std::vector<uint8_t> m_Bytes;
    uint64_t m_Position = 0;
};

class VFSIOSystem final : public Assimp::IOSystem {
public:
    // The reader must outlive the importer that owns this object.
    explicit VFSIOSystem(const ModelFileReader& files = ContentModelFiles()) : m_Files(files) {}
    ~VFSIOSystem() override = default;
    bool Exists(const char* path) const override;
    char getOsSeparator() const override { return '/'; }
    // Null for a write or append mode, and for a file the file system does not have.
    Assimp::IOStream* Open(const char* path, const char* mode = "rb") override;
    void Close(Assimp::IOStream* stream) override;

private:
    const ModelFileReader& m_Files;
};

} // namespace nyra::asset
