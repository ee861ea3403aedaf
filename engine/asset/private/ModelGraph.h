// The node graph of a source model as the importer builds it: from each root down through the
// children, a node under two parents built twice. Shared by the format readers of the structure
// check (ModelStructure.h). Private to the asset area. Any thread; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "asset/private/ModelStructure.h"

namespace nyra::asset {

// The refusal phrases of the structure check.
std::string NodesTooDeep();
std::string TooManyNodes(uint64_t count, uint64_t limit = kMaxModelNodes);
inline constexpr const char* kNodeInsideItself = "a node lies inside itself";

// Empty when every path from the roots stays within the depth limit, no node reaches itself and
// the built tree stays within `nodeLimit` (at most the node limit); else the refusal.
// `children[i]` lists node i's children by index; indices past the end are skipped (the importer
// reports them). Nodes no root reaches are walked too, so that their cycles are found, but they
// add nothing to the count.
std::string MeasureNodeGraph(const std::vector<std::vector<uint32_t>>& children, const std::vector<uint32_t>& roots,
                             uint64_t nodeLimit = kMaxModelNodes);

// How many times the importer builds each node: once for every path to it from a root (a root
// listed twice is built twice), saturating. For a graph MeasureNodeGraph accepted; a node no root
// reaches is built 0 times.
std::vector<uint64_t> NodeInstances(const std::vector<std::vector<uint32_t>>& children, const std::vector<uint32_t>& roots);

// The listed roots and every node that is nobody's child.
std::vector<uint32_t> WithParentlessRoots(const std::vector<std::vector<uint32_t>>& children,
                                          std::vector<uint32_t> roots);

// True when braces and brackets outside double-quoted strings nest deeper than the depth limit
// (JSON, BVH, FBX text, DirectX text, ASE and the like).
bool BracesNestTooDeep(const uint8_t* data, size_t size);

} // namespace nyra::asset
