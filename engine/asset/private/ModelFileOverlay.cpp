/*
 * Answers one path from bytes held in memory and passes other paths to the base reader. Read and
 * Exists share one comparison, so they agree on which path is replaced.
 */
#include "asset/private/ModelFileOverlay.h"

#include <algorithm>

namespace nyra::asset {

namespace {

std::string WithSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace

ModelFileOverlay::ModelFileOverlay(const ModelFileReader& base, std::string path, std::vector<uint8_t> bytes)
    : m_Base(base), m_Path(WithSlashes(std::move(path))), m_Bytes(std::move(bytes)) {}

// m_Path was converted on construction, so just the query needs it here.
bool ModelFileOverlay::IsOverlaid(const std::string& path) const { return WithSlashes(path) == m_Path; }

std::optional<std::vector<uint8_t>> ModelFileOverlay::Read(const std::string& path) const {
    if (IsOverlaid(path)) return m_Bytes;
    return m_Base.Read(path);
}

bool ModelFileOverlay::Exists(const std::string& path) const { return IsOverlaid(path) || m_Base.Exists(path); }

} // namespace nyra::asset
