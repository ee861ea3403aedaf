// Clip import: a model's motion-capture clips configured from a clip library (loop flag, tags),
// the hip's horizontal travel, heading and (for "vertical" clips) the ground height under the
// feet moved into a 60 Hz root-motion track, and left/right mirrored copies added.
//
//   const ClipImportReport report = ImportClips(clips, skeleton, clipLibrary);
//
// Warnings go to the "Animation" log. Main thread during loading; ExtractRootMotion uses the
// calling thread's scratch poses, so two imports may run on two threads but not on one at once.
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "anim/ClipLibraryDesc.h"
#include "asset/AnimClip.h"
#include "asset/Skeleton.h"

namespace nyra::anim {

struct ClipImportReport {
    int32_t configured = 0;           // model clips that matched an entry of the clip library
    int32_t withRootMotion = 0;       // clips whose root motion was extracted
    int32_t mirrored = 0;             // mirrored clips added
    std::vector<std::string> missing; // clip library entries naming no model clip, in file order
};

struct RootMotionSettings {
    int32_t hipBone = -1;
    glm::vec3 forward{0.0f, 0.0f, 1.0f}; // forward axis of the root's heading
    float sampleRate = 60.0f;            // frames per second of the new tracks; not above 1: 60
    bool extractYaw = true;              // false: every root yaw is 0
    float smoothing = 0.25f;             // seconds: width of the root's moving average; below 0: 0
    std::vector<int32_t> feet;           // foot bones whose planted height becomes the root's y
    float plantedSpeed = 0.6f;           // m/s: a slower foot counts as planted
};

// Moves the hip's ground travel and heading (and the ground height under the feet when `feet` is
// not empty) into the clip's root-motion track, resampled at the settings' rate and smoothed; the
// hip track is rewritten so that root * ancestors at rest * hip gives the captured hip back, and
// each hip ancestor's track becomes one rest key. False, with a warning and the clip untouched,
// for a hip outside the skeleton, a duration that is not positive and finite, or hip motion that
// is not finite.
bool ExtractRootMotion(AnimClip& clip, const Skeleton& skeleton, const RootMotionSettings& settings);

// Configures each clip that a clip library entry names (loop, tags, root motion) and appends the
// mirrored copies ("_mirror") of the clips that ask for one. Entries naming no clip are reported
// in `missing`.
ClipImportReport ImportClips(std::vector<AnimClip>& clips, const Skeleton& skeleton, const ClipLibraryDesc& library);

} // namespace nyra::anim
