/*
 * Follows material data from JSON files to the parameters on an entity. The tests go upwards in
 * layers: resolving a file with its chain of parents, the cache that keeps materials, failures and
 * textures, applying one instance, and the update of a whole world. The four suite names are
 * aliases of one fixture, which gives each test its own working folder and an empty cache.
 * Textures come from small loaders that record their calls, so no GPU is needed.
 */
#include "rhi/Material.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "world/World.h"

using namespace nyra;
using namespace nyra::rhi;
namespace fs = std::filesystem;

namespace {

// Content paths are relative to the working folder, so each test runs inside its own.
struct MaterialFiles : ::testing::Test {
    test::TempDir dir;
    fs::path saved;
    // The cache belongs to the process and is keyed by paths such as base.mat that several tests
    // reuse, so entries from an earlier test must go before this one starts.
    void SetUp() override {
        saved = fs::current_path();
        fs::current_path(dir.Path());
        MaterialCache::Get().Reset();
    }
    // The working folder also belongs to the process. It is put back from the saved path, which
    // holds even for a test that moved further down inside its folder.
    void TearDown() override {
        MaterialCache::Get().Reset();
        fs::current_path(saved);
    }
    void Write(const std::string& path, const std::string& text) { test::WriteTextFile(dir / path, text); }
    // A result other than the expected one is reported with the error text but does not stop the
    // test; the caller then gets whatever the resolver left in the definition.
    MaterialDefinition Resolve(const std::string& path, bool expectOk = true) {
        MaterialDefinition out;
        std::string error;
        EXPECT_EQ(ResolveMaterialInstance(path, out, &error), expectOk) << path << ": " << error;
        return out;
    }
};

// The overrides are pasted in as they are: a comma-separated list of members without the outer
// braces, such as Override() returns.
std::string Instance(const std::string& parent, const std::string& overrides) {
    return R"({"parent": ")" + parent + R"(", "overrides": {)" + overrides + "}}";
}
// The value is raw JSON text, so "0.5" becomes a number and "[4, 5]" an array; a string would need
// its own quotes.
std::string Override(const std::string& key, const std::string& value) {
    return "\"" + key + R"(": {"override": true, "value": )" + value + "}";
}

} // namespace

using MaterialResolve = MaterialFiles;

// The key "ambientOcclusion" fills the field ao, and a texture slot the file does not name keeps
// an empty path.
TEST_F(MaterialResolve, ReadsTheCompiledSection) {
    Write("rock.mat", R"({"compiled": {"baseColor": [0.5, 0.25, 1, 0.75], "emissive": [1, 2, 3],
        "metallic": 1, "roughness": 0.125, "ambientOcclusion": 0.5, "ior": 1.33, "uvRotation": 2,
        "tiling": [9, 9], "textures": {"albedo": "rock.png", "normal": "rock_n.png", "height": "rock_h.png"}}})");
    const MaterialDefinition m = Resolve("rock.mat");
    EXPECT_FLOAT_EQ(m.params.baseColor[1], 0.25f);
    EXPECT_FLOAT_EQ(m.params.baseColor[3], 0.75f);
    EXPECT_FLOAT_EQ(m.params.emissive[2], 3.0f);
    EXPECT_FLOAT_EQ(m.params.metallic, 1.0f);
    EXPECT_FLOAT_EQ(m.params.roughness, 0.125f);
    EXPECT_FLOAT_EQ(m.params.ao, 0.5f);
    EXPECT_FLOAT_EQ(m.params.ior, 1.33f);
    EXPECT_FLOAT_EQ(m.params.uvRotation, 2.0f);
    EXPECT_FLOAT_EQ(m.params.uvScaleU, 1.0f); // "tiling" is an instance override only
    EXPECT_EQ(m.texturePaths[size_t(MaterialTextureSlot::Albedo)], "rock.png");
    EXPECT_EQ(m.texturePaths[size_t(MaterialTextureSlot::Normal)], "rock_n.png");
    EXPECT_EQ(m.texturePaths[size_t(MaterialTextureSlot::Height)], "rock_h.png");
    EXPECT_EQ(m.texturePaths[size_t(MaterialTextureSlot::Orm)], "");
}

TEST_F(MaterialResolve, WronglyTypedValuesKeepDefaultsAndLog) {
    struct Case { const char* compiled; const char* line; };
    // An array is taken whole or not at all: one boolean among four entries keeps the default for
    // all of baseColor. Unlike in the landscape sidecar, true does not count as a number here.
    const Case cases[] = {
        {R"({"baseColor": [0, 0, 0]})", "\"baseColor\" is not an array of 4 numbers"},
        {R"({"baseColor": [0, 0, true, 1]})", "\"baseColor\" is not an array of 4 numbers"},
        {R"({"emissive": "bright"})", "\"emissive\" is not an array of 3 numbers"},
        {R"({"roughness": "0.9"})", "\"roughness\" is not a number"},
        {R"({"metallic": true})", "\"metallic\" is not a number"},
        {R"({"ior": null})", "\"ior\" is not a number"},
        {R"({"textures": ["a.png"]})", "\"textures\" is not an object"},
        {R"({"textures": {"albedo": 7}})", "\"textures.albedo\" is not a string"},
    };
    for (const Case& c : cases) {
        // The same path is rewritten for each case, which works because the resolver reads the
        // file on each call and does not go through the cache.
        Write("odd.mat", std::string(R"({"compiled": )") + c.compiled + "}");
        test::LogCapture log;
        const MaterialDefinition m = Resolve("odd.mat");
        const MaterialParams defaults;
        // Comparing the raw bytes covers all fields at once, so a bad value that changed some
        // other parameter would show too.
        EXPECT_EQ(0, std::memcmp(&m.params, &defaults, sizeof(defaults))) << c.compiled;
        EXPECT_EQ(m.texturePaths[0], "") << c.compiled;
        EXPECT_EQ(log.Count("[Rendering] Material odd.mat: "), 1u) << c.compiled;
        EXPECT_TRUE(log.Contains(c.line)) << c.compiled;
    }
}

TEST_F(MaterialResolve, NumbersBeyondTheFloatRangeKeepDefaultsWithOneLine) {
    // 1e39 and 1e300 are valid JSON doubles but exceed the float maximum of about 3.4e38. One such
    // entry refuses the whole colour, while the good metallic value beside them is still applied.
    Write("far.mat", R"({"compiled": {"roughness": 1e300, "baseColor": [1, 1e39, 1, 1], "metallic": 0.25}})");
    test::LogCapture log;
    const MaterialDefinition m = Resolve("far.mat");
    const MaterialParams defaults;
    EXPECT_EQ(m.params.roughness, defaults.roughness);
    EXPECT_EQ(m.params.baseColor, defaults.baseColor);
    EXPECT_FLOAT_EQ(m.params.metallic, 0.25f);
    // The number named first follows the order of reading, not of the text: baseColor is reported
    // although roughness stands before it in the file.
    EXPECT_EQ(log.Count("[Rendering] Material 'far.mat': 2 numbers beyond the float range refused, defaults kept "
                        "(first: baseColor = 1e+39)"),
              1u);
    // No second line may name the file, so a refused colour is not also reported as an array of
    // the wrong kind.
    EXPECT_EQ(log.Count("far.mat"), 1u);
}

TEST_F(MaterialResolve, InstancesApplyOverridesFromTheRootDown) {
    Write("base.mat", R"({"compiled": {"metallic": 0.25, "roughness": 0.75, "textures": {"albedo": "a.png"}}})");
    Write("mid.matinst", Instance("base.mat", Override("metallic", "0.5") + "," + Override("ior", "2")));
    // The base gives metallic 0.25 and roughness 0.75, the middle file sets metallic 0.5 and ior
    // 2, and the leaf raises ior to 3. An override counts when its flag is the boolean true and it
    // has a value: the roughness with false, the clearcoat without a value and the hair with "yes"
    // change nothing, and the last one is logged.
    Write("leaf.matinst",
          Instance("mid.matinst", Override("ior", "3") + "," + Override("ao", "0.1") + "," +
                                      Override("ambientOcclusion", "0.2") + "," + Override("tiling", "[4, 5]") + "," +
                                      Override("uvScaleU", "7") + "," +
                                      R"("roughness": {"override": false, "value": 0.1}, "clearcoat": {"override": true},)" +
                                      R"("hair": {"override": "yes", "value": 1})"));
    test::LogCapture log;
    const MaterialDefinition m = Resolve("leaf.matinst");
    EXPECT_FLOAT_EQ(m.params.metallic, 0.5f);
    EXPECT_FLOAT_EQ(m.params.roughness, 0.75f);
    EXPECT_FLOAT_EQ(m.params.ior, 3.0f);
    EXPECT_FLOAT_EQ(m.params.ao, 0.2f);      // "ambientOcclusion" is applied after "ao"
    // The order in the file does not decide between two keys for one field: "tiling" stands before
    // "uvScaleU" in the text and still wins, 4 over 7.
    EXPECT_FLOAT_EQ(m.params.uvScaleU, 4.0f); // "tiling" is applied after "uvScaleU"
    EXPECT_FLOAT_EQ(m.params.uvScaleV, 5.0f);
    EXPECT_FLOAT_EQ(m.params.clearcoat, 0.0f);
    EXPECT_FLOAT_EQ(m.params.hair, 0.0f);
    EXPECT_EQ(m.texturePaths[0], "a.png");
    EXPECT_TRUE(log.Contains("[Rendering] Material leaf.matinst: \"hair.override\" is not a boolean"));
}

// Read as a base material this file would fail, as it has no compiled section; getting the
// parent's 0.25 shows that the extension is matched without regard to case.
TEST_F(MaterialResolve, MatinstExtensionInCapitalsIsAnInstance) {
    Write("base.mat", R"({"compiled": {"metallic": 0.25}})");
    Write("plain.MATINST", R"({"parent": "base.mat"})");
    EXPECT_FLOAT_EQ(Resolve("plain.MATINST").params.metallic, 0.25f);
}

TEST_F(MaterialResolve, ChainsHoldAtMostNineFiles) {
    // c0 is the leaf; c<n-1> names the base material.
    auto build = [&](int instances) {
        Write("base.mat", R"({"compiled": {"metallic": 0.5}})");
        for (int i = 0; i < instances; ++i) {
            const std::string parent = i + 1 == instances ? "base.mat" : "c" + std::to_string(i + 1) + ".matinst";
            // Each file sets a different ior, 10 for c0, 11 for c1 and so on, so the final value
            // tells which file was applied last.
            Write("c" + std::to_string(i) + ".matinst", Instance(parent, Override("ior", std::to_string(10 + i))));
        }
    };
    // Eight instances and the base material make nine files, the longest chain that is read in
    // full.
    build(8);
    EXPECT_FLOAT_EQ(Resolve("c0.matinst").params.metallic, 0.5f);

    // Writes the chain again with one more link: c7 now names c8 in place of the base, and c8
    // names the base.
    build(9);
    test::LogCapture log;
    const MaterialDefinition m = Resolve("c0.matinst");
    EXPECT_FLOAT_EQ(m.params.metallic, 0.0f); // the base material is the tenth file
    EXPECT_FLOAT_EQ(m.params.ior, 10.0f);     // every instance still applied its override
    EXPECT_TRUE(log.Contains("[Rendering] Material instance c8.matinst: parent base.mat (material instance parents "
                             "nest too deep (a loop?) at base.mat); using defaults"));
}

// The chain has no base material, so it runs on between the two files until the depth limit ends
// it. Applying them repeatedly sets the same two values each time, and resolving still succeeds.
TEST_F(MaterialResolve, ParentLoopFallsBackToDefaults) {
    Write("a.matinst", Instance("b.matinst", Override("metallic", "0.5")));
    Write("b.matinst", Instance("a.matinst", Override("roughness", "0.25")));
    const MaterialDefinition m = Resolve("a.matinst");
    EXPECT_FLOAT_EQ(m.params.metallic, 0.5f);
    EXPECT_FLOAT_EQ(m.params.roughness, 0.25f);
}

TEST_F(MaterialResolve, PathsCannotLeaveTheContentFolders) {
    fs::create_directories(dir / "content");
    // The file does exist one folder up, so a metallic of 1 would appear if the parent path were
    // followed.
    Write("secret.mat", R"({"compiled": {"metallic": 1}})");
    fs::current_path(dir / "content");
    test::WriteTextFile(dir / "content/inst.matinst", Instance("../secret.mat", Override("ior", "2")));
    test::LogCapture log;
    // A refused parent does not fail the instance: it starts from the defaults and its own ior is
    // applied.
    const MaterialDefinition m = Resolve("inst.matinst");
    EXPECT_FLOAT_EQ(m.params.metallic, 0.0f);
    EXPECT_FLOAT_EQ(m.params.ior, 2.0f);
    EXPECT_TRUE(log.Contains("[Asset] VFS: refusing content path '../secret.mat'"));
    // The same limit holds for a path given directly: a parent step, an absolute path, a parent
    // step hidden behind a folder name, and a backslash. The error reads the same as for a file
    // that does not exist.
    for (const char* path : {"../secret.mat", "/etc/passwd", "a/../../secret.mat", "..\\secret.mat"}) {
        MaterialDefinition out;
        std::string error;
        EXPECT_FALSE(ResolveMaterialInstance(path, out, &error)) << path;
        EXPECT_EQ(error, std::string("not found: ") + path);
    }
}

using MaterialCacheLoad = MaterialFiles;

TEST_F(MaterialCacheLoad, FailuresAreLoggedOnceAndNotRetried) {
    struct Case { const char* file; const char* text; const char* line; };
    // A null text means the file is not written at all. The last case compares only the start of
    // the line, as the rest of the message is not fixed here.
    const Case cases[] = {
        {"missing.mat", nullptr, "[Rendering] Material missing.mat: not found: missing.mat"},
        {"bad.mat", "{\"compiled\": ", "[Rendering] Material bad.mat: not a material file (bad JSON): bad.mat"},
        {"array.mat", "[1, 2]", "[Rendering] Material array.mat: not a material file (bad JSON): array.mat"},
        {"raw.mat", R"({"metallic": 1})",
         "[Rendering] Material raw.mat: material has no compiled section (open and save it in the Material Editor): raw.mat"},
        {"flat.mat", R"({"compiled": 5})", "[Rendering] Material flat.mat: "},
    };
    for (const Case& c : cases) {
        if (c.text) Write(c.file, c.text);
        test::LogCapture log;
        EXPECT_EQ(MaterialCache::Get().Load(c.file), nullptr) << c.file;
        // The second load must give null again without another line, since the failure itself is
        // kept in the cache.
        EXPECT_EQ(MaterialCache::Get().Load(c.file), nullptr) << c.file;
        EXPECT_EQ(log.Count(c.line), 1u) << c.file;
    }
    // Even a valid file written now is not picked up, because the remembered failure stands until
    // the cache is reset.
    Write("missing.mat", R"({"compiled": {}})");
    EXPECT_EQ(MaterialCache::Get().Load("missing.mat"), nullptr);
}

TEST_F(MaterialCacheLoad, TexturesAreLoadedOncePerColourSpaceAndRenderer) {
    std::vector<std::string> loads;
    // Ids are the count of calls so far, so t.png gets 1 as sRGB and 2 as linear data, and a
    // repeated load that reached the loader would show as a new id. Zero means that the texture
    // did not load.
    auto loader = [&](const std::string& path, bool srgb) -> uint32_t {
        loads.push_back((srgb ? "srgb:" : "linear:") + path);
        return path == "missing.png" ? 0 : uint32_t(loads.size());
    };
    MaterialCache& cache = MaterialCache::Get();
    // Renderers are told apart by address alone, so two integers are enough to act as two of them.
    const int rendererA = 0, rendererB = 0;
    EXPECT_TRUE(cache.BindRenderer(&rendererA, loader));
    const uint32_t generation = cache.Generation();
    EXPECT_EQ(cache.LoadMaterialTexture("", true), 0u);
    const uint32_t albedo = cache.LoadMaterialTexture("t.png", true);
    EXPECT_EQ(cache.LoadMaterialTexture("t.png", true), albedo);
    EXPECT_NE(cache.LoadMaterialTexture("t.png", false), albedo);
    test::LogCapture log;
    EXPECT_EQ(cache.LoadMaterialTexture("missing.png", false), 0u);
    EXPECT_EQ(cache.LoadMaterialTexture("missing.png", false), 0u);
    EXPECT_EQ(log.Count("[Rendering] Material texture missing.png did not load"), 1u);
    // Six requests reach the loader three times: the empty path is answered with 0 at once, and
    // repeats come from the cache, the failed one included.
    EXPECT_EQ(loads, (std::vector<std::string>{"srgb:t.png", "linear:t.png", "linear:missing.png"}));

    // Binding the same renderer again keeps the textures and the generation. Another renderer
    // raises the generation by one and drops the ids, so t.png is loaded anew as the fourth call.
    EXPECT_FALSE(cache.BindRenderer(&rendererA, loader));
    EXPECT_EQ(cache.Generation(), generation);
    EXPECT_TRUE(cache.BindRenderer(&rendererB, loader));
    EXPECT_EQ(cache.Generation(), generation + 1);
    cache.LoadMaterialTexture("t.png", true);
    EXPECT_EQ(loads.size(), 4u);
}

TEST_F(MaterialCacheLoad, SharedMaterialIsReadOnce) {
    Write("m.mat", R"({"compiled": {"metallic": 0.5}})");
    const MaterialDefinition* first = MaterialCache::Get().Load("m.mat");
    ASSERT_NE(first, nullptr);
    // With the file gone, the second load can succeed only from memory, and the equal pointer
    // shows that both callers share one definition.
    fs::remove(dir / "m.mat");
    EXPECT_EQ(MaterialCache::Get().Load("m.mat"), first);
}

using MaterialInstanceApply = MaterialFiles;

TEST_F(MaterialInstanceApply, AppliesOverridesOnTheCurrentParameters) {
    // The parent named here is never written: applying an instance uses just its own overrides and
    // does not walk the chain.
    Write("glow.matinst", Instance("ignored.mat", Override("emissive", "[1, 0.5, 0]") + "," + Override("metallic", "1")));
    MaterialInstance instance;
    std::strcpy(instance.path, "glow.matinst");
    instance.dirty = 1;
    MaterialParams params;
    // These two values are not overridden, so they must come through unchanged; the instance is
    // laid over the current parameters, not over the defaults.
    params.roughness = 0.9f;
    params.albedoTexture = 7;
    EXPECT_TRUE(ApplyMaterialInstance(instance, &params));
    EXPECT_EQ(instance.dirty, 0);
    EXPECT_FLOAT_EQ(params.emissive.y, 0.5f);
    EXPECT_FLOAT_EQ(params.metallic, 1.0f);
    EXPECT_FLOAT_EQ(params.roughness, 0.9f);
    EXPECT_EQ(params.albedoTexture, 7u);
}

// The flag is cleared both when there are no parameters to write to and when the file is absent.
// Left set, it would cause the same failing attempt and log line on each update.
TEST_F(MaterialInstanceApply, ClearsTheFlagEvenWhenNothingApplies) {
    MaterialInstance instance;
    std::strcpy(instance.path, "absent.matinst");
    instance.dirty = 1;
    EXPECT_FALSE(ApplyMaterialInstance(instance, nullptr));
    EXPECT_EQ(instance.dirty, 0);

    instance.dirty = 1;
    MaterialParams params;
    test::LogCapture log;
    EXPECT_FALSE(ApplyMaterialInstance(instance, &params));
    EXPECT_EQ(instance.dirty, 0);
    EXPECT_TRUE(log.Contains("[Rendering] Material instance absent.matinst: not found: absent.matinst"));
}

using MaterialPass = MaterialFiles;

namespace {
// Adds the Material component alone; the parameters are left for UpdateMaterials to create.
EntityID WithMaterial(core::World& world, const char* path) {
    const EntityID e = world.CreateEntity();
    Material m;
    SetFixedText(m.path, path);
    world.AddComponent(e, m);
    return e;
}
} // namespace

TEST_F(MaterialPass, ResolvesEntitiesOncePerRendererWithTheirTextures) {
    Write("rock.mat", R"({"compiled": {"metallic": 0.75, "textures": {"albedo": "a.png", "orm": "a.png",
        "emissive": "e.png", "normal": "missing.png"}}})");
    core::World world;
    const EntityID first = WithMaterial(world, "rock.mat");
    const EntityID second = WithMaterial(world, "rock.mat");
    const EntityID empty = WithMaterial(world, "");
    std::vector<std::string> loads;
    // Ids start at 11 for the first call. A failed load still takes a number, so the four calls
    // give 11, 0, 13 and 14.
    auto loader = [&](const std::string& path, bool srgb) -> uint32_t {
        loads.push_back(path + (srgb ? ":srgb" : ":linear"));
        return path == "missing.png" ? 0 : uint32_t(10 + loads.size());
    };
    const int rendererA = 0, rendererB = 0;
    UpdateMaterials(world, &rendererA, loader);

    const MaterialParams* p1 = world.GetComponent<MaterialParams>(first);
    const MaterialParams* p2 = world.GetComponent<MaterialParams>(second);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_FLOAT_EQ(p1->metallic, 0.75f);
    EXPECT_EQ(p1->albedoTexture, 11u);
    EXPECT_EQ(p1->normalTexture, 0u);
    EXPECT_EQ(p1->ormTexture, 13u); // the same file as linear data is a second texture
    EXPECT_EQ(p1->emissiveTexture, 14u);
    // The second entity gets the same ids without any further call to the loader.
    EXPECT_EQ(0, std::memcmp(p1, p2, sizeof(MaterialParams)));
    EXPECT_EQ(world.GetComponent<MaterialParams>(empty), nullptr);
    // An entity with an empty path counts as done, so it is marked as resolved but gets no
    // parameters.
    EXPECT_TRUE(world.GetComponent<Material>(empty)->resolved);
    // Albedo and emissive are loaded as sRGB colour, normal and ORM as linear data, in the order
    // albedo, normal, ORM, emissive.
    EXPECT_EQ(loads, (std::vector<std::string>{"a.png:srgb", "missing.png:linear", "a.png:linear", "e.png:srgb"}));

    // Later frames change nothing, even an edited parameter stays until a new renderer.
    world.GetComponent<MaterialParams>(first)->metallic = 0.1f;
    UpdateMaterials(world, &rendererA, loader);
    EXPECT_FLOAT_EQ(world.GetComponent<MaterialParams>(first)->metallic, 0.1f);
    EXPECT_EQ(loads.size(), 4u);

    // A new renderer makes the old texture ids meaningless, so the entities are resolved again
    // from their material. This overwrites the edited 0.1 with 0.75 and repeats all four loads,
    // the failed one too.
    UpdateMaterials(world, &rendererB, loader);
    EXPECT_FLOAT_EQ(world.GetComponent<MaterialParams>(first)->metallic, 0.75f);
    EXPECT_EQ(loads.size(), 8u);
}

TEST_F(MaterialPass, AppliesDirtyInstancesOnly) {
    Write("hot.matinst", R"({"overrides": {"baseColor": {"override": true, "value": [1, 0, 0, 1]}}})");
    core::World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, MaterialParams{});
    MaterialInstance instance;
    SetFixedText(instance.path, "hot.matinst");
    instance.dirty = 1;
    world.AddComponent(e, instance);
    // This entity has the instance but no parameters. The update clears its flag all the same and
    // does not create parameters for it.
    const EntityID bare = world.CreateEntity();
    world.AddComponent(bare, instance);
    const int renderer = 0;

    // The empty loader is enough, as this instance names no textures and no entity has a Material.
    UpdateMaterials(world, &renderer, {});
    EXPECT_FLOAT_EQ(world.GetComponent<MaterialParams>(e)->baseColor.g, 0.0f);
    EXPECT_EQ(world.GetComponent<MaterialInstance>(e)->dirty, 0);
    EXPECT_EQ(world.GetComponent<MaterialInstance>(bare)->dirty, 0);
    EXPECT_FALSE(world.HasComponent<MaterialParams>(bare));

    // Green is set to a value the instance would turn back to 0, so the next update shows whether
    // a clean instance was applied again.
    world.GetComponent<MaterialParams>(e)->baseColor = {1, 1, 1, 1};
    UpdateMaterials(world, &renderer, {});
    EXPECT_FLOAT_EQ(world.GetComponent<MaterialParams>(e)->baseColor.g, 1.0f); // not dirty: left alone
}
