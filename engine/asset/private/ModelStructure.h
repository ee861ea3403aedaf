// The shape of a source model file, measured before the file goes to the importer: how deep its
// nodes nest and how many nodes the importer would build. The importer walks node trees and
// nested text by recursion and gives every node about a kilobyte, so a small file of deeply
// nested or shared nodes would exhaust the stack or the memory inside it. Private to the asset
// area; LoadModel is its caller. Any thread; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nyra::asset {

// No node of an accepted model lies deeper than this, and no nesting of its text (braces,
// brackets, XML elements, FBX records) is deeper.
inline constexpr uint32_t kMaxModelNodeDepth = 1024;
// An accepted model builds at most this many nodes, a node shared by several parents counted
// once per parent (the importer copies it for each).
inline constexpr uint64_t kMaxModelNodes = 65536;

// Empty when the file may go to the importer; otherwise why it may not, as a phrase for a log
// line ("nodes nest 20000 deep, above the limit of 1024"). What it measures: glTF (JSON and
// binary) node trees, FBX (binary and text) record nesting and model links, and the nesting of
// any other text format (braces and brackets outside strings, XML elements). A file it cannot
// read as any of these is left to the importer, which reports its own error. Cost: one pass
// over the bytes (a glTF's JSON is parsed once).
std::string CheckModelStructure(const uint8_t* data, size_t size);

} // namespace nyra::asset
