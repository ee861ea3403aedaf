// The bound on the objects and groups of an OBJ file: past it the statements are dropped, with
// one warning, and every face still loads.
#include "asset/private/ObjObjectLimit.h"

#include <string>

#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "TestSupport.h"
#include "asset/ModelLoader.h"

using namespace nyra;

namespace {

// One triangle's three vertices, then `objects` statements of `keyword` each with a face.
std::string ManyObjects(uint32_t objects, const char* keyword = "o") {
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (uint32_t i = 0; i < objects; ++i) text += std::string(keyword) + " part" + std::to_string(i) + "\nf 1 2 3\n";
    return text;
}

std::optional<asset::BoundedObj> Bound(const std::string& text) {
    return asset::BoundObjObjects(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

} // namespace

TEST(ObjObjectLimit, StatementsPastTheBoundBecomeComments) {
    EXPECT_FALSE(Bound(ManyObjects(asset::kMaxObjObjects)));
    EXPECT_FALSE(Bound("v 0 0 0\nvt 0 0\ngo 1\nobject 2\n#o x\nusemtl g\n")) << "only whole \"o\" and \"g\" words count";

    const std::string mixed = ManyObjects(asset::kMaxObjObjects / 2, "o") + ManyObjects(asset::kMaxObjObjects / 2, "g") +
                              "  o\ttabbed\r\nf 1 2 3\r\ng\n";
    const std::optional<asset::BoundedObj> bounded = Bound(mixed);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->statements, asset::kMaxObjObjects + 2u);
    const std::string text(bounded->bytes.begin(), bounded->bytes.end());
    ASSERT_EQ(text.size(), mixed.size());
    EXPECT_NE(text.find("  #\ttabbed\r\nf 1 2 3\r\n#\n"), std::string::npos);
    EXPECT_NE(text.find("g part2047\n"), std::string::npos) << "the statements within the bound stay";

    // The importer ends a line at a carriage return or a form feed as well as at a line feed.
    for (const char* end : {"\r", "\f"}) {
        std::string lines = ManyObjects(asset::kMaxObjObjects + 1);
        for (char& c : lines)
            if (c == '\n') c = end[0];
        const std::optional<asset::BoundedObj> other = Bound(lines);
        ASSERT_TRUE(other) << int(end[0]);
        EXPECT_EQ(other->statements, asset::kMaxObjObjects + 1u);
    }
}

TEST(ObjObjectLimit, AManyObjectFileLoadsWithOneWarningAndEveryFace) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    test::WriteTextFile(dir / "Models/many.obj", ManyObjects(5000));
    test::WriteTextFile(dir / "Models/few.obj", ManyObjects(100));
    test::LogCapture log;
    const asset::Model many = asset::LoadModel("Models/many.obj");
    ASSERT_TRUE(many.loaded);
    size_t indices = 0;
    for (const asset::ModelMesh& mesh : many.meshes) indices += mesh.mesh.indices.size();
    EXPECT_EQ(indices, 5000u * 3u);
    EXPECT_EQ(log.Count("[Rendering] Model 'Models/many.obj': 5000 objects and groups, above the limit of 4096; those past "
                        "it join the one before them"),
              1u);
    log.Clear();
    EXPECT_TRUE(asset::LoadModel("Models/few.obj").loaded);
    EXPECT_EQ(log.Count("objects and groups"), 0u);
}
