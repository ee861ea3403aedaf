/*
 * Parses small JSON documents into curve assets and compares what Evaluate returns for a time and
 * a curve name with values worked out by hand. The later tests go through EvaluateCurveFile, which
 * takes a path and still returns a number when the file is missing or holds numbers a float cannot
 * take, and reports the problem in the log.
 */
#include "gameplay/Curve.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace nyra {
namespace {

// Builds the curve "ramp" from (0, 0) to (1, 10) and the curve "speed" with a single key of value
// 3. Any negative interp, -7 as well as -1, leaves the field out of the text. A failed parse is
// recorded and an empty asset returned, so the caller can go on.
CurveAsset TwoKeys(int interp, float out0 = 0.0f) {
    const std::string text = R"({"curves":[{"name":"ramp","keys":[{"time":0,"value":0,"out":)" + std::to_string(out0) +
                             (interp >= 0 ? R"(,"interp":)" + std::to_string(interp) : std::string()) +
                             R"(},{"time":1,"value":10}]},{"name":"speed","keys":[{"time":0,"value":3}]}]})";
    auto asset = ParseCurveAssetText(text);
    EXPECT_TRUE(asset.has_value());
    return asset.value_or(CurveAsset{});
}

TEST(Curve, EvaluatesSegmentsByTheirFirstKey) {
    struct Case {
        int interp; // -1: absent, the cubic default
        float out0;
        float t;
        std::string name;
        float expected;
    };
    // An empty name picks the first curve, and an unknown one gives 0; names are case-sensitive.
    // Mode 1 holds the first key's value up to the next key. In the cubic case with out = 20, the
    // tangent adds 0.125 x 20 = 2.5 to the middle value 5.
    const Case cases[] = {
        {0, 0, 0.25f, "", 2.5f},      {0, 0, -5.0f, "", 0.0f},     {0, 0, 7.0f, "", 10.0f},
        {1, 0, 0.99f, "", 0.0f},      {-1, 0, 0.5f, "", 5.0f},     {-1, 20, 0.5f, "", 7.5f},
        {-7, 0, 0.99f, "", 9.997f},   {0, 0, 0.5f, "speed", 3.0f}, {0, 0, 0.5f, "Speed", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(TwoKeys(c.interp, c.out0).Evaluate(c.t, c.name), c.expected, 1e-3f);
    }
}

// Tangents are per time unit: over a segment two units long each counts twice. Keys at t = 0
// and t = 2, values 0 and 10.
TEST(Curve, CubicTangentsScaleWithTheSegmentLength) {
    struct Case {
        float out0, in1;
        float expected; // at t = 1
    };
    // The tangent adds 0.125 x 2 x 5 = 1.25 to the middle value 5 when it leaves the first key and
    // takes it away when it enters the second. Without the length factor the results would be
    // 5.625 and 4.375.
    const Case cases[] = {{5.0f, 0.0f, 6.25f}, {0.0f, 5.0f, 3.75f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.out0 << "/" << c.in1);
        const std::string text = R"({"curves":[{"name":"c","keys":[{"time":0,"value":0,"out":)" + std::to_string(c.out0) +
                                 R"(},{"time":2,"value":10,"in":)" + std::to_string(c.in1) + "}]}]}";
        const auto asset = ParseCurveAssetText(text);
        ASSERT_TRUE(asset.has_value());
        EXPECT_NEAR(asset->Evaluate(1.0f, "c"), c.expected, 1e-4f);
    }
}

TEST(Curve, RejectsDocumentsThatAreNotCurveAssets) {
    const char* bad[] = {"[]", "{}", "not json", R"({"curves":[5]})", R"({"curves":[{"keys":[{"time":"x"}]}]})",
                         R"({"curves":[{"name":3}]})"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseCurveAssetText(text).has_value());
    }
    // Missing fields are no error, unlike fields of the wrong type: a curve without keys parses
    // and evaluates to 0.
    auto empty = ParseCurveAssetText(R"({"curves":[{"name":"a"}]})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->Evaluate(1.0f, "a"), 0.0f);
}

TEST(Curve, ZeroLengthSegmentDoesNotDivideByZero) {
    auto asset = ParseCurveAssetText(
        R"({"curves":[{"keys":[{"time":0,"value":0,"interp":0},{"time":0.5,"value":1,"interp":0},{"time":0.5,"value":4},{"time":1,"value":2}]}]})");
    ASSERT_TRUE(asset.has_value());
    // Two keys share the time 0.5, with values 1 and 4. Exactly there the earlier one counts.
    EXPECT_NEAR(asset->Evaluate(0.5f, ""), 1.0f, 1e-5f);
    EXPECT_TRUE(std::isfinite(asset->Evaluate(0.75f, "")));
}

TEST(Curve, FileFailuresAreReportedOnce) {
    test::TempDir dir;
    test::LogCapture log;
    const std::string missing = dir / "missing.curve.json";
    EXPECT_EQ(EvaluateCurveFile(missing, 0.5f, ""), 0.0f);
    EXPECT_EQ(EvaluateCurveFile(missing, 0.5f, ""), 0.0f);
    EXPECT_EQ(log.Count("Curve " + missing + ": not found"), 1u);
}

TEST(Curve, KeysBeyondTheFloatRangeReadAsZeroWithOneWarning) {
    // Content paths are relative to the working folder.
    test::TempDir dir;
    // The working folder belongs to the whole process, so it is put back at the end, before the
    // temporary folder goes away.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const std::string path = "far.curve.json";
    test::WriteTextFile(dir / path, R"({"curves": [{"name": "c", "keys": [{"time": 0, "value": 1e300, "in": -1e300, "interp": 0},
        {"time": 1, "value": 4}]}]})");
    test::LogCapture log;
    EXPECT_FLOAT_EQ(EvaluateCurveFile(path, 0.5f, "c"), 2.0f); // linear from (0, 0) to (1, 4)
    // Both refused numbers share one warning, which quotes the first of them.
    EXPECT_EQ(log.Count("[Gameplay] Curve '" + path + "': 2 numbers beyond the float range refused, defaults kept "
                        "(first: value = 1e+300)"),
              1u);
    std::filesystem::current_path(saved);
}

} // namespace
} // namespace nyra
