// The shape of a source model file, measured before the file goes to the importer: how deep its
// nodes nest, how many nodes the importer would build, whether the data a glTF's accessors
// point at lies inside its buffers, and how much geometry its meshes expand into. The importer
// walks node trees and nested text by recursion, gives every node about a kilobyte and trusts a
// glTF's offsets, so a small file of deeply nested or shared nodes, of offsets past its data or
// of one mesh shown many times, would exhaust the stack or the memory inside it, or make it read
// far outside a buffer. Private to the asset area; LoadModel is its
// caller. Any thread; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nyra::asset {

// No node of an accepted model lies deeper than this, and no nesting of its text (braces,
// brackets, XML elements, FBX records) is deeper.
inline constexpr uint32_t kMaxModelNodeDepth = 1024;
// An accepted model builds at most this many nodes, a node shared by several parents counted
// once per parent (the importer copies it for each).
inline constexpr uint64_t kMaxModelNodes = 65536;
// An FBX file builds at most one node per this many of its bytes, and never fewer than
// kMinFbxNodeLimit (nor more than kMaxModelNodes): the importer's own cost of about 5 KB a node
// keeps a file under 1 MB within about 80 MB of it.
inline constexpr uint64_t kFbxFileBytesPerNode = 64;
inline constexpr uint64_t kMinFbxNodeLimit = 16384;
// An FBX file holds at most one model object per this many of its bytes, and never fewer than
// kMinFbxModelLimit: the importer's own cost per model (about 6 KB) keeps a file under 1 MB
// within about 100 MB of it.
inline constexpr uint64_t kFbxFileBytesPerModel = 64;
inline constexpr uint64_t kMinFbxModelLimit = 16384;
// A glTF accessor with no buffer view is zeros the importer allocates: all of a model's such
// accessors together hold at most this many bytes, or as many as its buffers hold when that is
// more.
inline constexpr uint64_t kMaxGltfImplicitBytes = uint64_t{4} << 20;

// The byte size of a file a glTF names for a buffer, by the URI as the file writes it (relative
// to the model's folder, percent escapes still in it); nothing when it cannot be read.
using ModelBufferSize = std::function<std::optional<uint64_t>(std::string_view uri)>;

// Empty when the file may go to the importer; otherwise why it may not, as a phrase for a log
// line ("nodes nest deeper than 1024 levels"). What it measures:
// - glTF, text or binary, found by its content or by `extension` (".gltf", ".glb"; lower case):
//   the node graph, and every buffer, buffer view, accessor and sparse accessor against the data
//   it points into (external buffers sized through `bufferSize`; without it they are taken at
//   their declared length), and the vertices and indices its primitives name, counted once for
//   every node that shows their mesh (a mesh no node shows once), with those of every morph
//   target and a bone for every joint of every skinned node's primitives, against ModelGeometryLimit of the file's size and its external
//   buffers' (ModelGeometry.h); a skin without inverse bind matrices on a node that shows a mesh
//   is refused (the importer crashes on it). The JSON is read as the importer reads it:
//   up to a NUL byte, bytes that are not UTF-8 taken as they stand. A glTF this check cannot read
//   (its JSON does not parse, repeats a key, or a binary chunk runs past the end of the file) is
//   refused.
// - XML (COLLADA and the like): element nesting and the graph of "node" elements, a shared
//   "instance_node" counted once per reference, and the corners the importer builds for the
//   geometries the nodes instance (directly or through a controller), once for every distinct
//   set of materials bound to them, against ModelGeometryLimit of the file's size.
// - FBX (binary and text): record nesting and model links; a damaged binary container is left
//   to the importer, which reports it.
// - any other text: the nesting of braces and brackets outside strings.
// Cost: one pass over the bytes (a glTF's JSON is parsed twice: for its values, then its keys).
std::string CheckModelStructure(const uint8_t* data, size_t size, std::string_view extension = {},
                                const ModelBufferSize& bufferSize = {});

} // namespace nyra::asset
