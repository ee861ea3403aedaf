// The clip library file reader.
#include "anim/ClipLibraryDesc.h"

#include <gtest/gtest.h>

using namespace nyra::anim;

namespace {

// Checks ParseClipLibrary, which fills a ClipLibraryDesc from JSON text and returns false with a
// message when the text is unusable. Malformed texts run through a table, and ExpectDefaults then
// confirms that the failed call left a default description. The other two tests parse valid text,
// one with all the top-level keys used here and one with only a hip, and compare the fields read.
void ExpectDefaults(const ClipLibraryDesc& d, const std::string& what) {
    // The caller's text is added to each failure, since the helper runs once per table row and its
    // own line number would not tell the rows apart.
    EXPECT_EQ(d.hip, "") << what;
    EXPECT_EQ(d.forward, glm::vec3(0, 0, 1)) << what;
    EXPECT_EQ(d.smoothing, 0.25f) << what;
    EXPECT_TRUE(d.feet.empty()) << what;
    EXPECT_TRUE(d.clips.empty()) << what;
}

} // namespace

TEST(ClipLibraryDesc, MalformedFilesFailWithTheirMessageAndLeaveTheDefaults) {
    struct Case {
        const char* text;
        const char* message;
        // True compares the whole message; false only looks for `message` somewhere inside the
        // error, leaving the rest of the wording free.
        bool exact;
    };
    // Two rows pair or scale values on purpose: a valid "walk" comes with a four-number forward,
    // so a good clip must not survive a bad key, and 1e300 and -1e39 fit a double but exceed a
    // float's limit of about 3.4e38.
    const Case cases[] = {
        {"[]", "top level must be an object", true},
        {"\"clips\"", "top level must be an object", true},
        {R"({"forward": [0, 1]})", "\"forward\" must be [x, y, z]", true},
        {R"({"clips": []})", "\"clips\" must be an object keyed by clip name", true},
        {R"({"clips": {"walk": {"loop": true}}, "forward": [1, 2, 3, 4]})", "\"forward\" must be [x, y, z]", true},
        {R"({"clips": {"walk": 3}})", "type_error", false},
        {R"({"clips": {"walk": {"tags": ["a", 1]}}})", "type_error", false},
        {R"({"clips": {"walk": {"loop": "yes"}}})", "type_error", false},
        {R"({"feet": "foot_l"})", "type_error", false},
        {R"({"hip": 1})", "type_error", false},
        {R"({"smoothing": "wide"})", "type_error", false},
        {R"({"smoothing": 1e300})", "\"smoothing\" is beyond the float range", true},
        {R"({"forward": [0, -1e39, 1]})", "\"forward\" is beyond the float range", true},
        {"{", "parse_error", false},
    };
    for (const Case& c : cases) {
        ClipLibraryDesc desc;
        // Filled beforehand so that ExpectDefaults passes only if the failing call clears old
        // contents; a fresh description would hide a parser that returns early without resetting.
        desc.hip = "left over";
        desc.clips.push_back({});
        std::string error;
        EXPECT_FALSE(ParseClipLibrary(c.text, desc, &error)) << c.text;
        if (c.exact) {
            EXPECT_EQ(error, c.message) << c.text;
        } else {
            EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
        }
        ExpectDefaults(desc, c.text);
    }
}

TEST(ClipLibraryDesc, ReadsEveryKeyAndTakesClipsInByteOrder) {
    const char* text = R"({
        "hip": "Hips", "feet": ["LeftFoot", "RightFoot"], "forward": [0, 0, -1], "smoothing": 0.5,
        "clips": {
            "walk": {"loop": true, "rootMotion": true, "mirror": true, "tags": ["walk", "left"]},
            "Jump": {"loop": false, "vertical": true, "tags": ["traversal", "jump_over"]},
            "idle": {}
        }
    })";
    ClipLibraryDesc d;
    std::string error;
    ASSERT_TRUE(ParseClipLibrary(text, d, &error)) << error;
    EXPECT_EQ(d.hip, "Hips");
    EXPECT_EQ(d.feet, (std::vector<std::string>{"LeftFoot", "RightFoot"}));
    EXPECT_EQ(d.forward, glm::vec3(0, 0, -1));
    EXPECT_EQ(d.smoothing, 0.5f);
    // Fatal on a wrong count, because the lines below index clips 0 to 2 and would read past the
    // end of a shorter vector.
    ASSERT_EQ(d.clips.size(), 3u);
    EXPECT_EQ(d.clips[0].name, "Jump"); // 'J' sorts before 'i' and 'w'
    EXPECT_EQ(d.clips[1].name, "idle");
    EXPECT_EQ(d.clips[2].name, "walk");
    EXPECT_FALSE(d.clips[0].loop);
    EXPECT_TRUE(d.clips[0].vertical);
    EXPECT_FALSE(d.clips[0].rootMotion);
    EXPECT_EQ(d.clips[0].tags, (std::vector<std::string>{"traversal", "jump_over"}));
    // An empty entry takes the defaults.
    EXPECT_TRUE(d.clips[1].loop);
    EXPECT_FALSE(d.clips[1].rootMotion || d.clips[1].mirror || d.clips[1].vertical);
    EXPECT_TRUE(d.clips[1].tags.empty());
    EXPECT_TRUE(d.clips[2].rootMotion && d.clips[2].mirror);
}

TEST(ClipLibraryDesc, AFileWithoutClipsHasNone) {
    ClipLibraryDesc d;
    std::string error;
    ASSERT_TRUE(ParseClipLibrary(R"({"hip": "pelvis"})", d, &error)) << error;
    EXPECT_TRUE(d.clips.empty());
    EXPECT_EQ(d.hip, "pelvis");
    // A key absent from the text is no error: smoothing keeps its default, and 0.25 is exact in
    // binary, so plain equality holds.
    EXPECT_EQ(d.smoothing, 0.25f);
}
