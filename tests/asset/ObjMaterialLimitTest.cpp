// The bound on the materials of an OBJ file and on the material libraries the importer reads for
// it: past either the file loads without its material statements, with one warning, and every
// face still loads.
#include "asset/private/ObjMaterialLimit.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "TestSupport.h"
#include "asset/CookPipeline.h"
#include "asset/ModelLoader.h"
#include "asset/ProductionCookers.h"

using namespace nyra;

namespace {

// `count` material definitions named m<first>...
std::string Library(uint32_t count, uint32_t first = 0, const char* end = "\n") {
    // `end` closes both lines of each definition, so passing "\r" yields a library without a
    // single line feed. Library(2, 5) defines m5 and m6.
    std::string text;
    for (uint32_t i = 0; i < count; ++i) text += "newmtl m" + std::to_string(first + i) + end + "Kd 1 1 1" + end;
    return text;
}

// One triangle after the given statements.
std::string Obj(const std::string& statements) { return statements + "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"; }

// Numbers names as Library does, so the same count and first give the same names in both.
// UseMaterials(limit) beside Library(limit) is therefore still `limit` distinct materials, not
// twice as many.
std::string UseMaterials(uint32_t count, uint32_t first = 0) {
    std::string text;
    for (uint32_t i = 0; i < count; ++i) text += "usemtl m" + std::to_string(first + i) + "\n";
    return text;
}

// Files by path; every read counted.
struct Files {
    // Keys are full paths as the reader is asked for them: "mtllib m.mtl" in Models/a.obj looks up
    // "Models/m.mtl".
    std::map<std::string, std::string> bytes;
    // Mutable because the reader comes from a const Files and still has to count.
    mutable std::map<std::string, int> reads;

    // The returned function holds a pointer to this object, so the Files must outlive every call
    // of it.
    asset::ObjLibraryReader Reader() const {
        return [this](const std::string& path) -> std::optional<std::vector<uint8_t>> {
            // Counted before the lookup, so a request for a missing library counts as a read too.
            ++reads[path];
            const auto it = bytes.find(path);
            if (it == bytes.end()) return std::nullopt;
            return std::vector<uint8_t>(it->second.begin(), it->second.end());
        };
    }
};

// The default path matters to one case: with the named library missing, the model's own is sought,
// and for Models/a.obj that is Models/a.mtl.
std::optional<asset::BoundedObjMaterials> Bound(const std::string& obj, const Files& files,
                                                const std::string& path = "Models/a.obj") {
    return asset::BoundObjMaterials(reinterpret_cast<const uint8_t*>(obj.data()), obj.size(), path, files.Reader());
}

} // namespace

TEST(ObjMaterialLimit, MaterialsAndLibraryReadsPastTheBoundsDropTheMaterialStatements) {
    const uint32_t limit = asset::kMaxObjMaterials;
    // The text spells out 1024 while the cases count from the constant, so changing
    // kMaxObjMaterials alone makes these expectations fail.
    const std::string over = std::to_string(limit + 1) + " materials, above the limit of 1024";
    const std::string bytes = "its \"mtllib\" statements would have more than 32 MiB of material libraries read";
    // Library(1) is 19 bytes and the closing line feed one more, so the file is 1 MiB + 20 bytes.
    // Read 31 times it stays below 32 MiB; read 32 times it is 640 bytes above. The run of '#' is
    // one comment line, so the material count stays at 1.
    const std::string big = Library(1) + std::string(size_t{1} << 20, '#') + "\n"; // 1 MiB and a bit
    std::string manyBig;
    for (int i = 0; i < 32; ++i) manyBig += "mtllib big.mtl\n";
    struct Case {
        const char* what;
        std::string obj;
        std::map<std::string, std::string> files;
        std::string reason; // empty: not bounded
    };
    // Distinct names count, not statements: 512 and 513 definitions in two libraries make 1025
    // because the second starts at m512, while one library of 1024 named twice stays at the limit.
    // manyBig.substr(15) cuts one 15-character "mtllib big.mtl" line, leaving 31.
    const Case cases[] = {
        {"a library at the limit", Obj("mtllib m.mtl\nusemtl m0\n"), {{"Models/m.mtl", Library(limit)}}, ""},
        {"a library past it", Obj("mtllib m.mtl\nusemtl m0\n"), {{"Models/m.mtl", Library(limit + 1)}}, over},
        {"names no library defines", Obj(UseMaterials(limit + 1)), {}, over},
        {"names both give, counted once", Obj("mtllib m.mtl\n" + UseMaterials(limit)), {{"Models/m.mtl", Library(limit)}}, ""},
        {"two libraries", Obj("mtllib a.mtl\nmtllib b.mtl\n"),
         {{"Models/a.mtl", Library(limit / 2)}, {"Models/b.mtl", Library(limit / 2 + 1, limit / 2)}}, over},
        {"one library named twice", Obj("mtllib m.mtl\nmtllib m.mtl\n"), {{"Models/m.mtl", Library(limit)}}, ""},
        {"the model's own library when the named one is missing", Obj("mtllib gone.mtl\n"),
         {{"Models/a.mtl", Library(limit + 1)}}, over},
        {"a library of carriage returns", Obj("mtllib m.mtl\r"), {{"Models/m.mtl", Library(limit + 1, 0, "\r")}}, over},
        {"\"Newmtl\" as the importer reads it", Obj("mtllib m.mtl\n"),
         {{"Models/m.mtl", Library(limit) + "Newmtl other\n"}}, over},
        {"a library read 31 times", Obj(manyBig.substr(15)), {{"Models/big.mtl", big}}, ""},
        {"a library read 32 times", Obj(manyBig), {{"Models/big.mtl", big}}, bytes},
    };
    for (const Case& c : cases) {
        Files files{c.files, {}};
        const std::optional<asset::BoundedObjMaterials> bounded = Bound(c.obj, files);
        EXPECT_EQ(bounded ? bounded->reason : std::string(), c.reason) << c.what;
        // Even 32 statements naming big.mtl cost one read here. The 32 MiB bound is on what the
        // importer would read, reckoned from the statements, and not on what this check reads
        // itself.
        for (const auto& [path, reads] : files.reads) EXPECT_EQ(reads, 1) << c.what << ": " << path << " read once";
    }

    // Bounded, every material statement is a comment and nothing else changes.
    const std::string obj = "mtllib m.mtl\n  usemtl\tm0\r\n" + Obj("usemtl m1\nusemtlx y\n") + UseMaterials(limit + 1);
    // No file is present, so the names alone pass the bound: m0 to m1024 are 1025, and the earlier
    // m0 and m1 add none.
    const std::optional<asset::BoundedObjMaterials> bounded = Bound(obj, Files{});
    ASSERT_TRUE(bounded);
    // The first letter of each keyword turns into '#', so the length, indentation, tabs and line
    // ends stay as they were. "usemtlx" is another word and is kept.
    std::string expected = "#tllib m.mtl\n  #semtl\tm0\r\n" + Obj("#semtl m1\nusemtlx y\n");
    for (uint32_t i = 0; i <= limit; ++i) expected += "#semtl m" + std::to_string(i) + "\n";
    EXPECT_EQ(std::string(bounded->bytes.begin(), bounded->bytes.end()), expected);
    EXPECT_FALSE(Bound(Obj(""), Files{})) << "no material statements";
}

// The loader warns once and loads the geometry with the default material; the cook takes the
// same road.
TEST(ObjMaterialLimit, AModelOfTooManyMaterialsLoadsWithTheDefaultMaterial) {
    test::TempDir dir;
    test::WriteTextFile(dir / "src/Models/many.obj", Obj("mtllib many.mtl\nusemtl m7\n"));
    test::WriteTextFile(dir / "src/Models/many.mtl", Library(20000));
    test::WriteTextFile(dir / "src/Models/few.obj", Obj("mtllib few.mtl\nusemtl m7\n"));
    test::WriteTextFile(dir / "src/Models/few.mtl", Library(8));
    {
        // Loading by a relative path makes the warning name 'Models/many.obj'; the cook further
        // down is given the folder under `dir`, so its warning carries that longer path.
        test::WorkingFolder folder(dir / "src");
        test::LogCapture log;
        const asset::Model many = asset::LoadModel("Models/many.obj");
        ASSERT_TRUE(many.loaded);
        ASSERT_EQ(many.meshes.size(), 1u);
        EXPECT_EQ(many.meshes[0].mesh.indices.size(), 3u);
        EXPECT_EQ(many.materials.size(), 1u) << "the default material alone";
        EXPECT_EQ(log.Count("[Rendering] Model 'Models/many.obj': 20000 materials, above the limit of 1024; it loads with "
                            "the default material"),
                  1u);
        // Drops the first model's warning, so the zero expected below speaks for few.obj alone.
        log.Clear();
        const asset::Model few = asset::LoadModel("Models/few.obj");
        ASSERT_TRUE(few.loaded);
        EXPECT_EQ(few.materials.size(), 9u) << "its eight and the default";
        EXPECT_EQ(log.Count("materials, above the limit"), 0u);
    }

    test::LogCapture log;
    asset::RegisterProductionCookers();
    asset::CookPipeline pipeline;
    const asset::CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(log.Count("[Rendering] Model '" + (dir / "src/Models/many.obj") +
                        "': 20000 materials, above the limit of 1024; it loads with the default material"),
              1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "out/Models/many.obj.nmesh"));
}
