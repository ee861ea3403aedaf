// The motion library file reader and the path rules of motion and clip library files.
#include "anim/MotionLibraryDesc.h"

#include <gtest/gtest.h>

using namespace nyra::anim;

namespace {

// Every field at the table's default.
void ExpectDefaults(const MotionLibraryDesc& d, const std::string& what) {
    // Floats are compared bit for bit: a default left alone equals its literal, so even a value
    // written back with a small rounding difference would fail. The text in what goes into the
    // failure message and names the input that caused it.
    EXPECT_EQ(d.model, "") << what;
    EXPECT_EQ(d.sidecar, "") << what;
    EXPECT_EQ(d.leftFoot, "foot_l") << what;
    EXPECT_EQ(d.rightFoot, "foot_r") << what;
    EXPECT_EQ(d.hip, "pelvis") << what;
    EXPECT_EQ(d.forward, glm::vec3(0, 0, 1)) << what;
    EXPECT_EQ(d.weights.footPosition, 1.0f) << what;
    EXPECT_EQ(d.weights.footVelocity, 0.5f) << what;
    EXPECT_EQ(d.weights.hipVelocity, 1.0f) << what;
    EXPECT_EQ(d.weights.trajectory, 2.0f) << what;
    EXPECT_EQ(d.weights.facing, 1.5f) << what;
    // The default filter has both lists empty, so a parse that filled just one of them fails here
    // too.
    EXPECT_TRUE(d.filter.anyOf.empty() && d.filter.noneOf.empty()) << what;
    EXPECT_EQ(d.searchInterval, 0.1f) << what;
    EXPECT_EQ(d.transitionHalflife, 0.1f) << what;
    EXPECT_EQ(d.ignoreAround, 0.25f) << what;
    EXPECT_EQ(d.switchCostRatio, 0.9f) << what;
    EXPECT_TRUE(d.speedMap.empty()) << what;
    EXPECT_TRUE(d.traversal) << what;
}

} // namespace

// Runs each bad text through the parser twice, with and without an error string. The output is
// checked as well as the return value, because a failed parse must reset the description instead
// of leaving it half filled or as it was.
TEST(MotionLibraryDesc, MalformedFilesFailWithTheirMessageAndLeaveTheDefaults) {
    struct Case {
        const char* text;
        const char* message; // exact, or a part of the JSON library's text when `exact` is false
        bool exact;
    };
    // Valid JSON of the wrong shape gets the parser's own message: an empty model counts as
    // missing, and [0, 1] has too few numbers for an axis. A value of the wrong type inside the
    // right shape, such as [0, "a", 1], surfaces as the JSON library's type_error. Cut-off or
    // empty text gives its parse_error.
    const Case cases[] = {
        {"{}", "\"model\" is required", true},
        {R"({"model": ""})", "\"model\" is required", true},
        {"[]", "top level must be an object", true},
        {"17", "top level must be an object", true},
        {R"({"model": "m.fbx", "forward": [0, 1]})", "\"forward\" must be [x, y, z]", true},
        {R"({"model": "m.fbx", "forward": "up"})", "\"forward\" must be [x, y, z]", true},
        {R"({"model": "m.fbx", "speedMap": [[1, 1.2], [3]]})", "\"speedMap\" entries must be [game, data]", true},
        {R"({"model": "m.fbx", "speedMap": [[1, 1.2], 3]})", "\"speedMap\" entries must be [game, data]", true},
        {R"({"model": "m.fbx", "weights": {"facing": "high"}})", "type_error", false},
        {R"({"model": "m.fbx", "bones": "pelvis"})", "type_error", false},
        {R"({"model": "m.fbx", "controller": [1]})", "type_error", false},
        {R"({"model": "m.fbx", "filter": {"anyOf": ["walk", 3]}})", "type_error", false},
        {R"({"model": 7})", "type_error", false},
        {R"({"model": "m.fbx", "forward": [0, "a", 1]})", "type_error", false},
        {R"({"model": "m.fbx",)", "parse_error", false},
        {"", "parse_error", false},
    };
    for (const Case& c : cases) {
        MotionLibraryDesc desc;
        // Stale values go in first, so the default check below passes only if the failed parse
        // cleared them. A fresh description would pass even if the parser touched nothing.
        desc.model = "left over";
        desc.speedMap.push_back({1, 2});
        std::string error;
        EXPECT_FALSE(ParseMotionLibrary(c.text, desc, &error)) << c.text;
        if (c.exact) {
            EXPECT_EQ(error, c.message) << c.text;
        } else {
            // The rest of the library's wording is not this parser's to promise, so the error
            // category is looked for anywhere in the text.
            EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
        }
        ExpectDefaults(desc, c.text);
        // The error argument is optional. Leaving it out must still give a plain false, with no
        // exception reaching the caller.
        MotionLibraryDesc quiet;
        EXPECT_FALSE(ParseMotionLibrary(c.text, quiet)); // no error string given
    }
}

// The values in the text differ from the defaults, and the five weights differ from one another,
// so a key that is skipped or stored in the wrong field shows up. The unknown key at the end must
// not make the parse fail.
TEST(MotionLibraryDesc, ReadsEveryKey) {
    const char* text = R"({
        "model": "Models/hero.fbx", "sidecar": "hero.clips.json",
        "bones": {"leftFoot": "LeftFoot", "rightFoot": "RightFoot", "hip": "Hips"},
        "forward": [1, 0, 0],
        "weights": {"footPosition": 2, "footVelocity": 3, "hipVelocity": 4, "trajectory": 5, "facing": 6},
        "filter": {"anyOf": ["walk", "idle"], "noneOf": ["traversal"]},
        "controller": {"searchInterval": 0.2, "transitionHalflife": 0.3, "ignoreAround": 0.4, "switchCostRatio": 0.5},
        "speedMap": [[0, 0], [1.5, 1.2], [3, 2.8]],
        "traversal": false,
        "unknown": {"ignored": true}
    })";
    MotionLibraryDesc d;
    std::string error;
    // Stops the test on failure, since the checks below would then just compare defaults and bury
    // the parser's message.
    ASSERT_TRUE(ParseMotionLibrary(text, d, &error)) << error;
    EXPECT_EQ(d.model, "Models/hero.fbx");
    EXPECT_EQ(d.sidecar, "hero.clips.json");
    EXPECT_EQ(d.leftFoot, "LeftFoot");
    EXPECT_EQ(d.rightFoot, "RightFoot");
    EXPECT_EQ(d.hip, "Hips");
    EXPECT_EQ(d.forward, glm::vec3(1, 0, 0));
    EXPECT_EQ(d.weights.footPosition, 2.0f);
    EXPECT_EQ(d.weights.footVelocity, 3.0f);
    EXPECT_EQ(d.weights.hipVelocity, 4.0f);
    EXPECT_EQ(d.weights.trajectory, 5.0f);
    EXPECT_EQ(d.weights.facing, 6.0f);
    EXPECT_EQ(d.filter.anyOf, (std::vector<std::string>{"walk", "idle"}));
    EXPECT_EQ(d.filter.noneOf, (std::vector<std::string>{"traversal"}));
    // Numbers such as 0.2 have no exact binary form, so these allow a few units of rounding. The
    // weights above are small whole numbers and can be compared exactly.
    EXPECT_FLOAT_EQ(d.searchInterval, 0.2f);
    EXPECT_FLOAT_EQ(d.transitionHalflife, 0.3f);
    EXPECT_FLOAT_EQ(d.ignoreAround, 0.4f);
    EXPECT_FLOAT_EQ(d.switchCostRatio, 0.5f);
    // The size is asserted before indexing, because reading entry 1 of a shorter map would be
    // undefined.
    ASSERT_EQ(d.speedMap.size(), 3u);
    // The first number of a pair is the game speed and the second the data speed: [1.5, 1.2] gives
    // game 1.5 and data 1.2.
    EXPECT_FLOAT_EQ(d.speedMap[1].game, 1.5f);
    EXPECT_FLOAT_EQ(d.speedMap[1].data, 1.2f);
    EXPECT_FALSE(d.traversal);
}

// Defaults apply per key, not per object: naming one member of a nested object must leave its
// siblings at their defaults.
TEST(MotionLibraryDesc, PartialObjectsKeepTheirDefaults) {
    MotionLibraryDesc d;
    std::string error;
    // A zero forward axis is taken as it is; a "bones" object with only "hip" keeps both feet.
    ASSERT_TRUE(ParseMotionLibrary(R"({"model": "m", "forward": [0, 0, 0], "bones": {"hip": "root"},
        "weights": {"facing": 3}, "controller": {"ignoreAround": 0.5}, "filter": "walk"})", d, &error))
        << error;
    // The axis is neither normalised nor replaced by the default, so code that uses it has to cope
    // with a zero length.
    EXPECT_EQ(d.forward, glm::vec3(0.0f));
    EXPECT_EQ(d.leftFoot, "foot_l");
    EXPECT_EQ(d.rightFoot, "foot_r");
    EXPECT_EQ(d.hip, "root");
    EXPECT_EQ(d.weights.facing, 3.0f);
    EXPECT_EQ(d.weights.trajectory, 2.0f);
    EXPECT_EQ(d.ignoreAround, 0.5f);
    EXPECT_EQ(d.searchInterval, 0.1f);
    EXPECT_TRUE(d.filter.anyOf.empty()); // a "filter" that is not an object is ignored
    EXPECT_TRUE(d.traversal);
}

// A relative name is joined to the folder of the base file, not to the working directory. Names
// that start with a drive letter, a slash or two backslashes are absolute and come back unchanged,
// backslashes included.
TEST(LibraryPaths, ResolveRelativePathFollowsTheFileFolder) {
    struct Case {
        const char* base;
        const char* name;
        const char* expected;
    };
    // A leading ".." removes one folder: "a/b/" with "../m.fbx" gives "a/m.fbx". Once no folder is
    // left, further ones are dropped, so three of them against "a/b/" give plain "x.fbx". An empty
    // name stays empty instead of becoming the folder, "./" is kept as written, and joined paths
    // come out with forward slashes.
    const Case cases[] = {
        {"a/b/lib.json", "../../../x.fbx", "x.fbx"},
        {"lib.json", "m.fbx", "m.fbx"},
        {"a/lib.json", "C:/models/m.fbx", "C:/models/m.fbx"},
        {"a/lib.json", "/abs/m.fbx", "/abs/m.fbx"},
        {"a/lib.json", "\\\\share\\m.fbx", "\\\\share\\m.fbx"},
        {"a/lib.json", "", ""},
        {"a/b/lib.json", "../m.fbx", "a/m.fbx"},
        {"a\\b\\lib.json", "..\\m.fbx", "a/m.fbx"},
        {"a/b/lib.json", "./m.fbx", "a/b/./m.fbx"},
        {"Data/hero.motionlib.json", "Models/hero.fbx", "Data/Models/hero.fbx"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveRelativePath(c.base, c.name), c.expected) << c.base << " + " << c.name;
}

// A sidecar name wins when there is one. Otherwise the model's extension is replaced by
// ".clips.json". Either result is then taken relative to the library file's folder.
TEST(LibraryPaths, ClipLibraryPathComesFromTheSidecarOrTheModel) {
    struct Case {
        const char* library;
        const char* model;
        const char* sidecar;
        const char* expected;
    };
    // Just the last extension of the file name is cut: "hero.v2.gltf" becomes
    // "hero.v2.clips.json". The dot in the folder "rig.2" is no extension, so "rig.2/hero" gains
    // the ending and loses nothing.
    const Case cases[] = {
        {"Data/hero.motionlib.json", "Models/hero.fbx", "", "Data/Models/hero.clips.json"},
        {"Data/hero.motionlib.json", "../Shared/rig.2/hero", "", "Shared/rig.2/hero.clips.json"},
        {"Data/hero.motionlib.json", "Models/hero.fbx", "clips/hero.clips.json", "Data/clips/hero.clips.json"},
        {"lib.json", "hero.fbx", "", "hero.clips.json"},
        {"lib.json", "hero.v2.gltf", "", "hero.v2.clips.json"},
    };
    for (const Case& c : cases) {
        MotionLibraryDesc desc;
        desc.model = c.model;
        desc.sidecar = c.sidecar;
        EXPECT_EQ(ResolveClipLibraryPath(c.library, desc), c.expected) << c.model;
    }
}
