// A loaded motion library: the motion library description, the model's skeleton, its clips as
// configured by the clip library (with root motion extracted and mirrored copies added), the
// motion database over them, the analysed traversal clips and the rig bones.
//
//   MotionLibrary library;
//   std::string error;
//   if (!LoadClipLibrary(library, desc, model.skeleton, std::move(model.clips), clipText, &error))
//       LogApp.Error("{}: {}", path, error);
//
// The database points into `clips`: the library is not copied, and is only moved (which keeps
// the clips where they are) or loaded again whole. Main thread, while a game loads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "anim/ClipImport.h"
#include "anim/MotionDatabase.h"
#include "anim/MotionLibraryDesc.h"
#include "anim/RigBones.h"
#include "anim/Traversal.h"
#include "asset/AnimClip.h"
#include "asset/Skeleton.h"

namespace nyra::anim {

struct MotionLibrary {
    MotionLibraryDesc desc;
    Skeleton skeleton;
    std::vector<AnimClip> clips; // never changed once the database is built
    MotionDatabase database;
    std::vector<TraversalClipInfo> traversalClips; // empty unless desc.traversal
    ClipImportReport report;
    RigBones rig;
    double loadMilliseconds = 0.0; // wall time of LoadClipLibrary
    bool loaded = false;           // the database has entries

    MotionLibrary() = default;
    MotionLibrary(const MotionLibrary&) = delete;
    MotionLibrary& operator=(const MotionLibrary&) = delete;
    MotionLibrary(MotionLibrary&&) = default;
    MotionLibrary& operator=(MotionLibrary&&) = default;
};

// Turns a skinned model's clips into a library: the clip library text (empty: every clip keeps
// the loader's defaults) is applied, root motion extracted, mirrors added, the database built
// over desc's bones and weights with an end guard of 0.25 s, the rig bones found, and traversal
// clips analysed when desc.traversal is set. False with `error` (when given) set to "clip
// details: " + the reader's message, "bones not found in the skeleton (<left>, <right>, <hip>)"
// or "the library has no clips".
bool LoadClipLibrary(MotionLibrary& library, const MotionLibraryDesc& desc, const Skeleton& skeleton,
                     std::vector<AnimClip> clips, std::string_view clipText, std::string* error = nullptr);

} // namespace nyra::anim
