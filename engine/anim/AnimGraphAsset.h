// The anim graph file (".nyraanimgraph"): named parameters with defaults, a state machine of
// named states joined by transitions with rules over the parameters, and a pool of blend-tree
// nodes the states point into. Parsed once per path and shared read-only by every entity that
// names it. Names and ids are resolved when the anim graph is evaluated, never when it is read.
//
//   std::optional<AnimGraphAsset> asset = ReadAnimGraph(bytes);
//   if (!asset) ... the file is not an animation graph
//
// Files are outside input: a malformed one is refused with an empty result, never an exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nyra::anim {

// Any 8-bit value may be stored; only these are used.
enum class AnimParamType : uint8_t { Float = 0, Bool = 1, Int = 2 };

struct AnimParam {
    std::string name;
    AnimParamType type = AnimParamType::Float;
    float fdef = 0.0f;
    bool bdef = false;
    int32_t idef = 0;
};

// A rule holds when the parameter compares so: Greater / Less on the float parameter against
// fv, Equal / NotEqual on the int parameter against iv, IsTrue / IsFalse on the bool parameter.
// Any other value never holds. Comparisons are strict.
enum class AnimRuleOp : uint8_t { Greater = 0, Less = 1, Equal = 2, NotEqual = 3, IsTrue = 4, IsFalse = 5 };

struct AnimTransitionRule {
    std::string param;
    AnimRuleOp op = AnimRuleOp::Greater;
    float fv = 0.0f;
    int32_t iv = 0;
    bool bv = false; // kept, read by no operator
};

struct AnimTransition {
    std::string target;      // empty: the transition is never taken
    float crossfade = 0.2f;  // seconds
    std::vector<AnimTransitionRule> rules; // all must hold; none always holds
};

struct AnimState {
    std::string name;  // found by exact name, the first in file order winning
    int32_t rootBT = 0; // 0: plays nothing
    std::vector<AnimTransition> transitions; // tried in file order
};

// What a blend-tree node does; any other value evaluates to nothing.
enum class AnimNodeType : uint8_t { Clip = 0, Blend1D = 1, BoolSelect = 2, Additive = 3, Blend = 4 };

struct AnimBTChild {
    int32_t id = 0;  // 0: plays nothing
    float t = 0.0f;  // threshold on the blend parameter (Blend1D)
};

struct AnimBTNode {
    int32_t id = 0; // found by id, the first in file order winning; 0 is never evaluated
    AnimNodeType type = AnimNodeType::Clip;
    // A clip of the entity's own model by name, or "<model path>#<clip name>".
    std::string clipPath;
    float clipSpeed = 1.0f;
    bool clipLooping = true;
    std::string blendParam;
    std::vector<AnimBTChild> children;
};

struct AnimGraphAsset {
    std::vector<AnimParam> params;
    std::vector<AnimState> states;
    std::vector<AnimBTNode> btNodes;
    std::string entryState;
    int32_t nextBTID = 1; // kept with the asset, never read at run time

    // Set by evaluation when a blend tree of this anim graph nested too deep or reached itself,
    // so that it is reported once. Main thread.
    mutable bool nestingReported = false;
    // Set by evaluation when one frame needed more node evaluations than it may make.
    mutable bool workReported = false;
};

// The anim graph of a document whose root is an object. Missing keys take their defaults and
// list keys that do not hold arrays are ignored; empty when the root is not an object, a list
// element is not an object, or a value is of the wrong JSON kind (a number or boolean where
// text is expected, text or null where a number is, anything but a boolean where one is).
// Numbers are range-checked before they become integers ("type" and "op" keep their low 8
// bits) or floats.
std::optional<AnimGraphAsset> ParseAnimGraph(const nlohmann::json& document);

// The anim graph in a file's bytes: strict JSON (no comments, nothing after the root value) whose
// root is an object, then ParseAnimGraph. Empty for anything else.
std::optional<AnimGraphAsset> ReadAnimGraph(std::string_view bytes);

} // namespace nyra::anim
