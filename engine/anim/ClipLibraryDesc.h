// The clip library file (".clips.json"): for each clip of a model, whether it loops, whether its
// hip travel becomes root motion, whether a mirrored copy is made and which tags it carries,
// with the bones and the smoothing root-motion extraction uses.
//
//   ClipLibraryDesc clips;
//   std::string error;
//   if (!ParseClipLibrary(text, clips, &error)) ...   // "clip details: " + error
//
// Pure functions on caller-owned values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

namespace nyra::anim {

// One entry of "clips".
struct ClipSettings {
    std::string name; // the entry's key: the model clip it configures
    bool loop = true;
    std::vector<std::string> tags;
    bool rootMotion = false; // move the hip's travel into a root-motion track
    bool mirror = false;     // add a left/right mirrored copy
    bool vertical = false;   // also take the ground height under the feet into the root
};

struct ClipLibraryDesc {
    std::string hip;                     // the hip bone of root-motion extraction
    glm::vec3 forward{0.0f, 0.0f, 1.0f}; // forward axis of root-motion headings
    float smoothing = 0.25f;             // seconds: width of the root's moving average
    std::vector<std::string> feet;       // foot bones of vertical root motion
    std::vector<ClipSettings> clips;     // in ascending byte order of their names
};

// Reads a clip library file. False with the message in `error` (when given) on a malformed
// file: the JSON library's text, or "top level must be an object", "\"forward\" must be
// [x, y, z]" or "\"clips\" must be an object keyed by clip name". On false `desc` is back at its
// defaults.
bool ParseClipLibrary(std::string_view text, ClipLibraryDesc& desc, std::string* error = nullptr);

} // namespace nyra::anim
