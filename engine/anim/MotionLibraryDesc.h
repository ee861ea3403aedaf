// The motion library file (".motionlib.json"): the character's model, the bones the motion
// database measures, the feature weights, the clip filter and the motion controller's settings.
// Also the rules that turn the relative paths inside motion and clip library files into paths.
//
//   MotionLibraryDesc desc;
//   std::string error;
//   if (!ParseMotionLibrary(text, desc, &error)) LogApp.Error("{}: {}", path, error);
//   const std::string model = ResolveRelativePath(path, desc.model);
//   const std::string clips = ResolveClipLibraryPath(path, desc);
//
// Pure functions on caller-owned values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "anim/TagFilter.h"

namespace nyra::anim {

// The five feature-group weights of the motion database, in the order it takes them.
struct MotionWeights {
    float footPosition = 1.0f;
    float footVelocity = 0.5f;
    float hipVelocity = 1.0f;
    float trajectory = 2.0f;
    float facing = 1.5f;
};

// One point of the speed map: the speed a game asks for and the speed searched for in the data.
struct SpeedMapEntry {
    float game = 0.0f;
    float data = 0.0f;
};

// Every field keeps its default when the file leaves it out, and after a failed parse.
struct MotionLibraryDesc {
    std::string model;   // relative to the motion library file; required
    std::string sidecar; // the clip library, relative to the motion library; empty: beside the model
    std::string leftFoot = "foot_l";
    std::string rightFoot = "foot_r";
    std::string hip = "pelvis";
    glm::vec3 forward{0.0f, 0.0f, 1.0f}; // the character's forward axis in model space
    MotionWeights weights;
    TagFilter filter;                    // "filter": "anyOf" and "noneOf"
    float searchInterval = 0.1f;         // seconds between scheduled searches
    float transitionHalflife = 0.1f;     // seconds
    float ignoreAround = 0.25f;          // seconds each side of the playing time a search skips
    float switchCostRatio = 0.9f;        // a candidate must cost less than this share of the current
    std::vector<SpeedMapEntry> speedMap; // in file order
    bool traversal = true;               // whether traversal clips are analysed
};

// Reads a motion library file. False with the message in `error` (when given) on a malformed
// file: a JSON syntax or type error carries the JSON library's text; the reader's own checks say
// "top level must be an object", "\"model\" is required", "\"forward\" must be [x, y, z]" and
// "\"speedMap\" entries must be [game, data]". On false `desc` is back at its defaults.
bool ParseMotionLibrary(std::string_view text, MotionLibraryDesc& desc, std::string* error = nullptr);

// `name` resolved against the folder of the file `base`: an empty name, one starting with '/' or
// '\\', or one whose second character is ':' (a drive letter) comes back unchanged; each leading
// "../" (or "..\\") climbs one folder; the joiner is always '/'. "./" is kept as it is.
std::string ResolveRelativePath(std::string_view base, std::string_view name);

// The clip library of a motion library: its "sidecar" resolved, or else the model path with its
// extension replaced by ".clips.json".
std::string ResolveClipLibraryPath(std::string_view libraryPath, const MotionLibraryDesc& desc);

} // namespace nyra::anim
