// Where LoadModel reads a model and every file it names (buffers, images, material libraries),
// and which texture paths a model may keep. The engine reads through the content path of the
// virtual file system; the mesh cooker reads only beneath the source folder it cooks, so nothing
// outside that folder can reach a cooked tree. Readers are used from the thread that loads.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nyra::asset {

class ModelFileReader {
public:
    virtual ~ModelFileReader() = default;
    // The whole file, or an empty optional when it cannot be read or may not be read.
    virtual std::optional<std::vector<uint8_t>> Read(const std::string& path) const = 0;
    virtual bool Exists(const std::string& path) const = 0;
    // True when a material may keep this texture path (already joined onto the model's folder).
    virtual bool AdmitsTexture(const std::string& path) const = 0;
    // What a refused texture path leaves, for the importer's warning ("the content root").
    virtual const char* RootName() const = 0;
};

// The process-wide virtual file system's content path: paths that climb above the content root
// or are absolute are refused (one Asset warning from the file system).
const ModelFileReader& ContentModelFiles();

// Reads only regular files beneath one folder, named by paths that begin with that folder as
// given ("samples/Sample/Models/a.gltf" beneath "samples/Sample"), so the paths a model stores
// are those the engine later reads the cooked tree by. A path outside the folder, by its text or
// through a link, is refused and Refused() turns true; the first refused file is named in one
// Asset error.
class SourceTreeFiles final : public ModelFileReader {
public:
    explicit SourceTreeFiles(std::string root);

    std::optional<std::vector<uint8_t>> Read(const std::string& path) const override;
    bool Exists(const std::string& path) const override;
    // Refusals here are logged by the importer (its texture warning), not again by the reader.
    bool AdmitsTexture(const std::string& path) const override;
    const char* RootName() const override { return "source folder"; }

    // True once anything outside the folder was asked for.
    bool Refused() const;
    const std::string& Root() const { return m_Root; }

private:
    // The path relative to the folder, or nothing when it lies outside.
    std::optional<std::string> Inside(const std::string& path) const;
    void Refuse(const std::string& path, bool log) const;

    std::string m_Root;      // as given
    std::string m_Absolute;  // absolute and normalised, without a trailing separator
    mutable std::mutex m_Mutex;
    mutable bool m_Refused = false;
};

} // namespace nyra::asset
