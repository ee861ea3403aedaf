// How well the Kinetry character walks and runs over a run of fixed steps: the share of
// locomotion frames with both hands below the head, the feet's slide while the playing clip
// plants them (beside the same figure of the raw capture played alone), the root speed and the
// share of run frames on each leg of the autopilot's route, and the switches and search work of
// motion matching. The tests and the benchmark read it; it only reads the module.
//
//   LocomotionFigures figures(module);
//   for (...) { module.FixedUpdate(dt); figures.Sample(dt); }
//   figures.HandsBelowHeadShare(); figures.Leg(2).SpeedRatio(); figures.FootSlideRatio();
//
// Traversal frames count in none of the figures but the switches. Main thread, like the module.
#pragma once
#include <array>
#include <cstdint>
#include <map>

#include <glm/vec3.hpp>

#include "anim/FootContacts.h"
#include "kinetry/KinetryRoute.h"

namespace nyra::kinetry {

class KinetryModule;

// A foot is planted while the clip holds it less than this above its rest height and moving
// slower than this (anim::ClipFootContacts).
inline constexpr float kPlantedHeight = anim::kContactHeight; // m
inline constexpr float kPlantedSpeed = anim::kContactSpeed;   // m/s
// The steady part of a leg: this far from the waypoint it starts at and from its target.
inline constexpr float kSteadyMargin = 2.0f;     // m

// One leg of the route: the approach to waypoint `index`.
struct LegFigures {
    float targetSpeed = 0.0f;
    double distance = 0.0;    // root travel over the steady part, m
    double seconds = 0.0;     // time of the steady part
    uint32_t frames = 0;      // steady frames, and of those the ones played from run clips
    uint32_t runFrames = 0;
    uint32_t legFrames = 0;   // every frame of the leg, and of those from run clips
    uint32_t legRunFrames = 0;
    double drift = 0.0;       // planted feet's drift over the whole leg, m, and its foot-frames
    uint32_t plantedFrames = 0;
    double steadyDrift = 0.0; // the same over the steady part
    uint32_t steadyPlantedFrames = 0;
    double pull = 0.0;        // planted feet's distance from the warped clip's place over the leg, m
    double fastest = 0.0;     // the root's largest speed over one step of the leg, m/s

    double MeanSpeed() const { return seconds > 0.0 ? distance / seconds : 0.0; }
    // Mean steady speed over the target speed; 0 for a leg not walked.
    double SpeedRatio() const { return targetSpeed > 0.0f ? MeanSpeed() / targetSpeed : 0.0; }
    double RunShare() const { return frames ? static_cast<double>(runFrames) / frames : 0.0; }
    double LegRunShare() const { return legFrames ? static_cast<double>(legRunFrames) / legFrames : 0.0; }
    double FootSlide() const { return plantedFrames ? drift / plantedFrames : 0.0; }
    double SteadyFootSlide() const { return steadyPlantedFrames ? steadyDrift / steadyPlantedFrames : 0.0; }
    double MeanPull() const { return plantedFrames ? pull / plantedFrames : 0.0; }
};

// Mean horizontal drift of planted feet per frame and the number of planted foot-frames.
struct SlideFigure {
    double drift = 0.0; // m per frame
    uint32_t frames = 0;
};

// The raw capture: `clip` played back alone from its start for `seconds` (a one-shot clip to its
// end) in steps of `dt` at rate 1, moved by its own root motion, feet planted as above.
SlideFigure RawClipFootSlide(const anim::AnimClip& clip, const anim::Skeleton& skeleton, const int32_t feet[2],
                             const float restHeights[2], float dt, float seconds);

class LocomotionFigures {
public:
    // The module must be ready and must outlive the figures.
    explicit LocomotionFigures(const KinetryModule& module);

    // Records the fixed step of `dt` seconds the module has just taken.
    void Sample(float dt);

    double HandsBelowHeadShare() const;
    uint32_t LocomotionFrames() const { return m_LocomotionFrames; }
    // The feet's mean drift per planted frame in the world, after warping, locks and IK.
    SlideFigure FootSlide() const;
    // How far (m, horizontally) the shown planted feet stand from where the warped clip puts
    // them (the rig's animated target): the price of holding them, mean and largest.
    double PlantedPull() const { return m_PullFrames ? m_Pull / m_PullFrames : 0.0; }
    double LargestPlantedPull() const { return m_PullMax; }
    // The raw capture's drift: each clip played alone, weighted by its planted frames in this run.
    double RawFootSlide() const;
    // FootSlide over RawFootSlide; 0 when either is missing.
    double FootSlideRatio() const;
    const LegFigures& Leg(size_t waypoint) const { return m_Legs[waypoint % kRouteLength]; }
    double Seconds() const { return m_Seconds; }
    double SwitchesPerSecond() const;
    // Entries whose distance the searches evaluated per search, and the chosen (or kept) cost
    // per search that had one.
    double MeanEntriesSearched() const;
    double MeanBestCost() const;
    uint32_t Searches() const { return m_Searches; }

private:
    const KinetryModule& m_Module;
    int32_t m_Head = -1;
    int32_t m_Hands[2] = {-1, -1};
    int32_t m_Feet[2] = {-1, -1};
    float m_RestHeights[2] = {0.0f, 0.0f};
    uint32_t m_LocomotionFrames = 0;
    uint32_t m_HandsBelow = 0;
    bool m_HadFoot[2] = {false, false};
    glm::vec3 m_LastFoot[2]{};
    double m_Drift = 0.0;
    uint32_t m_PlantedFrames = 0;
    std::map<uint32_t, uint32_t> m_PlantedByClip; // database clip index -> planted foot-frames
    double m_Pull = 0.0, m_PullMax = 0.0;
    uint32_t m_PullFrames = 0;
    std::array<LegFigures, kRouteLength> m_Legs{};
    glm::vec3 m_LastPosition{0.0f};
    double m_Seconds = 0.0;
    int32_t m_FirstTransitions = 0;
    int32_t m_LastSearchCount = 0;
    uint32_t m_Searches = 0;
    double m_Searched = 0.0;
    double m_BestCost = 0.0;
    uint32_t m_CostSamples = 0; // searches whose chosen cost was finite
};

} // namespace nyra::kinetry
