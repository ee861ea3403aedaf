// The playback state of one motion-matched character: which clip of the motion database plays
// and where, the search schedule, the controller settings of its motion library, the last two
// output poses and the inertialization offsets that hide the jump when playback moves to another
// entry. The game drives it every fixed step (predict, search, Transition, advance, sample, decay
// the offsets); the controller itself only starts and transitions.
//
//   auto controller = std::make_unique<MotionController>();
//   controller->Start(library);
//   ... controller->Transition(entry.clip, entry.time);
//
// Heap-allocated once per character (about 70 KB) and never copied. Main thread; Transition uses
// the calling thread's scratch poses.
#pragma once

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "anim/Pose.h"
#include "anim/TagFilter.h"
#include "anim/Traversal.h"
#include "asset/AnimClip.h"
#include "asset/Skeleton.h"

namespace nyra::anim {

class MotionDatabase;
struct MotionLibrary;
struct LocomotionRig;

struct MotionController {
    const MotionDatabase* database = nullptr; // not owned; null until Start
    Skeleton skeleton;                        // copied from the library by Start
    float searchInterval = 0.1f;              // seconds between scheduled searches
    float transitionHalflife = 0.1f;          // seconds: the offsets' decay
    float ignoreAround = 0.25f;               // half-width of the playing clip's skipped window
    float switchCostRatio = 0.9f;             // a candidate must beat the current cost times this
    float queryTrajectory[18] = {};           // three positions then three directions, heading frame
    TagFilter filter;
    uint32_t clip = 0;                        // the playing clip's index in the database's clip list
    float time = 0.0f;                        // seconds into it
    float searchTimer = 0.0f;                 // seconds to the next scheduled search
    bool searchRequested = true;              // search at the next step whatever the timer says
    float stepTime = 1.0f / 60.0f;            // the step velocities are measured over
    float playbackRate = 1.0f;
    bool searchEnabled = true;                // false while a traversal plays
    RootDelta rootDelta;                      // root motion not yet taken by the game
    Pose pose;                                // the last output pose
    Pose previousPose;                        // the one before
    glm::vec3 positionOffset[kMaxBones] = {};
    glm::vec3 velocityOffset[kMaxBones] = {};
    glm::vec3 rotationOffset[kMaxBones] = {};        // scaled angle-axis
    glm::vec3 angularVelocityOffset[kMaxBones] = {}; // its rate
    bool hasPose = false;                     // the game has stored an output pose
    // Figures the game keeps for its HUD.
    float shownTime = 0.0f;
    float currentCost = 0.0f;
    float bestCost = 0.0f;
    uint32_t searched = 0;
    int32_t searchCount = 0;
    int32_t transitionCount = 0;
    bool blending = false;

    MotionController();
    MotionController(const MotionController&) = delete;
    MotionController& operator=(const MotionController&) = delete;

    // Puts the controller on the library's database, settings, filter and skeleton, at the
    // middle of the first "idle" clip the filter admits (at most 1 s in), or else at entry 0;
    // clears the offsets, the root delta and the figures and asks for a search. With an empty
    // database the clip and time stay as they were.
    void Start(const MotionLibrary& library);

    // Plays (clip, time) from now on. Once an output pose exists, the offsets become the
    // difference between the output (and its velocity) and the new clip there, so that decaying
    // them blends the jump away; a clip index outside the list keeps the rest pose for that.
    void Transition(uint32_t clipIndex, float clipTime);
};

// The scaled angle-axis vector of a rotation, taken the short way.
glm::vec3 QuatLog(const glm::quat& q);
// The rotation of a scaled angle-axis vector.
glm::quat QuatExp(const glm::vec3& v);

// One motion-matched character a game has registered; the registry owns nothing it points to.
struct MotionCharacter {
    std::string name;
    const MotionDatabase* database = nullptr;
    MotionController* controller = nullptr;
    LocomotionRig* rig = nullptr;
    const std::vector<TraversalClipInfo>* traversalClips = nullptr;
    const Skeleton* skeleton = nullptr;
    uint32_t id = 0; // 0: not registered
};

// The process's motion-matched characters, in registration order. Main thread.
struct MotionCharacterRegistry {
    std::vector<MotionCharacter> entries;
    int32_t nextId = 1;
    int32_t version = 0; // raised by every registration and every removal that removed something

    static MotionCharacterRegistry& Instance();
    // Gives the character the next id, appends it and returns the id.
    uint32_t Register(MotionCharacter character);
    // Removes every entry with the id; false when there was none.
    bool Remove(uint32_t id);
};

} // namespace nyra::anim
