/*
 * Builds a motion library in one pass: it stores the inputs, applies the optional clip details,
 * finds the feet and hip, builds the search database, then looks up the rig and analyses
 * traversal. The order matters, because the database is built from the clips as the import left
 * them, and the traversal step needs both database and rig. Failure is a false return, with the
 * text in `error` if the caller passed one.
 */
#include "anim/MotionLibrary.h"

#include <chrono>

#include "anim/ClipLibraryDesc.h"

namespace nyra::anim {

bool LoadClipLibrary(MotionLibrary& library, const MotionLibraryDesc& desc, const Skeleton& skeleton,
                     std::vector<AnimClip> clips, std::string_view clipText, std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    const auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    // Cleared first so that every early exit leaves the library marked as not loaded, although
    // other fields have already been replaced.
    library.loaded = false;
    library.desc = desc;
    library.skeleton = skeleton;
    // The old database points into the old clips: it goes before they do.
    library.database = MotionDatabase{};
    library.clips = std::move(clips);
    library.traversalClips.clear();
    library.report = ClipImportReport{};
    library.rig = RigBones{};
    library.loadMilliseconds = 0.0;

    if (!clipText.empty()) {
        ClipLibraryDesc clipLibrary;
        std::string message;
        if (!ParseClipLibrary(clipText, clipLibrary, &message)) return fail("clip details: " + message);
        library.report = ImportClips(library.clips, library.skeleton, clipLibrary);
    }

    const int32_t leftFoot = FindBoneIndex(library.skeleton, desc.leftFoot.c_str());
    const int32_t rightFoot = FindBoneIndex(library.skeleton, desc.rightFoot.c_str());
    const int32_t hip = FindBoneIndex(library.skeleton, desc.hip.c_str());
    if (leftFoot < 0 || rightFoot < 0 || hip < 0)
        return fail("bones not found in the skeleton (" + desc.leftFoot + ", " + desc.rightFoot + ", " + desc.hip + ")");

    // The database is handed pointers to the elements of library.clips, so that vector must not
    // grow or be reassigned while the database is in use.
    std::vector<const AnimClip*> pointers;
    pointers.reserve(library.clips.size());
    for (const AnimClip& clip : library.clips) pointers.push_back(&clip);
    library.database.Build(pointers, library.skeleton, leftFoot, rightFoot, hip, desc.forward, desc.weights, 0.25f);

    library.rig = FindLegBones(library.skeleton);
    library.rig.forward = desc.forward;
    if (desc.traversal) library.traversalClips = AnalyseTraversalClip(library.database, library.skeleton, library.rig);

    library.loadMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Success depends on the entries the build produced, so clips that yield none count as a
    // failure too.
    library.loaded = !library.database.entries.empty();
    if (!library.loaded) return fail("the library has no clips");
    return true;
}

} // namespace nyra::anim
