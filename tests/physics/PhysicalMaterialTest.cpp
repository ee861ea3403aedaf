// Physical material files: their keys and defaults, and the registry that reads each path once.
#include "physics/PhysicalMaterial.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "core/VirtualFileSystem.h"

namespace nyra::physics {
namespace {

using nyra::test::LogCapture;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

// Checks how physical material JSON becomes a PhysicalMaterial, and how the registry caches it and
// applies it to a BodyDesc. The parser tests pass text straight from memory through Parse, while
// the registry tests write files into a temporary directory that serves as the loose root of the
// virtual file system. Resolve does the reading and remembers its outcome per path, failures
// included. Apply works from what Resolve has loaded, so Resolve has to come first.
std::optional<PhysicalMaterial> Parse(const std::string& text) {
    return ParsePhysicalMaterialFile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(PhysicalMaterialFile, ReadsEveryKeyWithItsDefault) {
    struct Case {
        const char* name;
        const char* text;
        PhysicalMaterial expected;
    };
    // The expected values are listed as name, friction, restitution, density and surfaceTag. An
    // absent key shows as its default: empty text, 0.5, 0 and 1000. Bad values fall back one key
    // at a time and do not reject the file: 1e300 and -1e39 both exceed the largest float, about
    // 3.4e38, so that case ends with the same values as the empty object.
    const Case cases[] = {
        {"complete", R"({"name": "Wet stone", "friction": 0.9, "restitution": 0.1, "density": 2400, "surfaceTag": "stone"})",
         {"Wet stone", 0.9f, 0.1f, 2400.0f, "stone"}},
        {"only restitution", R"({"restitution": 0.25})", {"", 0.5f, 0.25f, 1000.0f, ""}},
        {"empty object", "{}", {"", 0.5f, 0.0f, 1000.0f, ""}},
        {"integers are numbers", R"({"friction": 1, "density": 7800})", {"", 1.0f, 0.0f, 7800.0f, ""}},
        {"unknown keys are ignored", R"({"colour": "red", "friction": 0.3})", {"", 0.3f, 0.0f, 1000.0f, ""}},
        {"a mistyped key counts as absent",
         R"({"name": 5, "friction": "high", "restitution": true, "density": null, "surfaceTag": ["a"]})",
         {"", 0.5f, 0.0f, 1000.0f, ""}},
        {"a number no float holds counts as absent", R"({"friction": 1e300, "density": -1e39})", {"", 0.5f, 0.0f, 1000.0f, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PhysicalMaterial> m = Parse(c.text);
        // Must stop the test here on failure, since the lines below dereference the optional.
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->name, c.expected.name);
        EXPECT_FLOAT_EQ(m->friction, c.expected.friction);
        EXPECT_FLOAT_EQ(m->restitution, c.expected.restitution);
        EXPECT_FLOAT_EQ(m->density, c.expected.density);
        EXPECT_EQ(m->surfaceTag, c.expected.surfaceTag);
    }
}

TEST(PhysicalMaterialFile, OnlyAJsonObjectIsAMaterial) {
    // Valid JSON of another kind and text that does not parse end the same way, with no value. An
    // array is refused even when the object inside it would be a good material.
    for (const char* text : {"[]", "[{\"friction\": 1}]", "3", "\"text\"", "{\"friction\": ", "", "not json", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Parse(text).has_value());
    }
}

class PhysicalMaterialRegistryTest : public ::testing::Test {
protected:
    // The root has to be set before the first Resolve: a path that is not found is remembered as
    // missing for the life of the registry.
    void SetUp() override { files.SetLooseRoot(dir.Path()); }

    TempDir dir;
    core::VirtualFileSystem files;
    // Declared after files because its initialiser uses that member, and members are built in
    // declaration order.
    PhysicalMaterialRegistry registry{files};
};

TEST_F(PhysicalMaterialRegistryTest, AppliesAMaterialOverTheComponentsValues) {
    WriteTextFile(dir / "Physics/Ice.nyraphysm", R"({"name": "Ice", "friction": 0.9, "restitution": 0.4, "density": 917})");
    BodyDesc desc;
    // Both differ from the file's 0.9, so the checks below can tell that they were overwritten.
    desc.friction = 0.2f;
    desc.staticFriction = 0.2f;
    ASSERT_NE(registry.Resolve("Physics/Ice.nyraphysm"), nullptr);
    registry.Apply("Physics/Ice.nyraphysm", desc);
    EXPECT_FLOAT_EQ(desc.friction, 0.9f);
    // The file has a single friction value, and Apply writes it to both the dynamic and the static
    // friction of the body.
    EXPECT_FLOAT_EQ(desc.staticFriction, 0.9f);
    EXPECT_FLOAT_EQ(desc.restitution, 0.4f);
    EXPECT_FLOAT_EQ(desc.density, 917.0f);
    // A path never resolved changes nothing.
    BodyDesc untouched;
    registry.Apply("Physics/Other.nyraphysm", untouched);
    EXPECT_FLOAT_EQ(untouched.friction, 0.5f);
}

TEST_F(PhysicalMaterialRegistryTest, NumbersNoFloatHoldsAreNamedOnce) {
    WriteTextFile(dir / "far.nyraphysm", R"({"friction": 1e300, "density": -1e39, "restitution": 0.3})");
    test::LogCapture log;
    const PhysicalMaterial* far = registry.Resolve("far.nyraphysm");
    ASSERT_NE(far, nullptr);
    EXPECT_FLOAT_EQ(far->restitution, 0.3f);
    // Two refused numbers share one line: the count covers both, and only the first, friction, is
    // spelled out. The valid restitution beside them is still read.
    EXPECT_EQ(log.Count("[Physics] Physical material 'far.nyraphysm': 2 numbers beyond the float range refused, defaults "
                        "kept (first: friction = 1e+300)"),
              1u);
}

TEST_F(PhysicalMaterialRegistryTest, EachBadPathIsReportedOnceAndNeverRetried) {
    WriteTextFile(dir / "array.nyraphysm", "[1, 2]");
    WriteTextFile(dir / "broken.nyraphysm", "{\"friction\": 0.4");
    struct Case {
        const char* path;
        const char* problem;
    };
    const Case cases[] = {
        {"array.nyraphysm", "not a physical material file"},
        {"broken.nyraphysm", "not a physical material file"},
        {"missing.nyraphysm", "not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new capture for each path, so the counts below belong to this path alone.
        LogCapture log;
        EXPECT_EQ(registry.Resolve(c.path), nullptr);
        // The second call must answer from the remembered failure; a second attempt at reading
        // would log again and break the count of one.
        EXPECT_EQ(registry.Resolve(c.path), nullptr);
        EXPECT_EQ(log.Count(std::string("[Physics] Physical material ") + c.path + ": " + c.problem), 1u);
        EXPECT_EQ(log.Lines().size(), 1u);
    }
    // Created afterwards, the missing file is still not read in this run.
    WriteTextFile(dir / "missing.nyraphysm", "{}");
    // An empty object is a valid material, so the null result can only come from the remembered
    // miss.
    EXPECT_EQ(registry.Resolve("missing.nyraphysm"), nullptr);
}

TEST_F(PhysicalMaterialRegistryTest, PathsAreKeysAsWritten) {
    WriteTextFile(dir / "Physics/Rubber.nyraphysm", R"({"friction": 1.0})");
    const PhysicalMaterial* plain = registry.Resolve("Physics/Rubber.nyraphysm");
    const PhysicalMaterial* stepped = registry.Resolve("Physics/../Physics/Rubber.nyraphysm");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(stepped, nullptr);
    // Both spellings lead to the same file, but the path text is the cache key and is not
    // normalised, so there are two separate entries.
    EXPECT_NE(plain, stepped);
    // Each was read once: an edit is not seen under either path.
    WriteTextFile(dir / "Physics/Rubber.nyraphysm", R"({"friction": 0.1})");
    EXPECT_FLOAT_EQ(registry.Resolve("Physics/Rubber.nyraphysm")->friction, 1.0f);
    EXPECT_FLOAT_EQ(registry.Resolve("Physics/../Physics/Rubber.nyraphysm")->friction, 1.0f);
}

} // namespace
} // namespace nyra::physics
