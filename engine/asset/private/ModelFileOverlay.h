// A model file reader that answers one path with bytes of its own and every other path as the
// reader beneath it: the loader hands the importer a bounded copy of a model this way, while the
// files the model names are still read as before. Private to the asset area. Used from the
// thread that loads.
#pragma once

#include <string>
#include <vector>

#include "asset/ModelFileReader.h"

namespace nyra::asset {

class ModelFileOverlay final : public ModelFileReader {
public:
    // `base` must outlive the overlay. Paths are compared with "\" read as "/".
    ModelFileOverlay(const ModelFileReader& base, std::string path, std::vector<uint8_t> bytes);

    std::optional<std::vector<uint8_t>> Read(const std::string& path) const override;
    bool Exists(const std::string& path) const override;
    bool AdmitsTexture(const std::string& path) const override { return m_Base.AdmitsTexture(path); }
    const char* RootName() const override { return m_Base.RootName(); }

private:
    bool IsOverlaid(const std::string& path) const;

    const ModelFileReader& m_Base;
    std::string m_Path;
    std::vector<uint8_t> m_Bytes;
};

} // namespace nyra::asset
