// The sample project through the real executable.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <vector>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "ChildProcess.h"
#include "core/Files.h"
#include "support/TestSupport.h"

namespace {

TEST(ProjectProcess, HeadlessSampleLoadsItsSceneRunsItsCommandsAndExitsZero) {
    nyra::test::TempDir dir;
    const std::string sample = std::string(NYRA_SOURCE_ROOT) + "/samples/Sample";
    std::string output;
    const int code = nyra::test::RunProcess(NYRA_ENGINE_BINARY,
                                            {"--headless", "--project=" + sample + "/Sample.nyraproj", "--frames=20"},
                                            output, {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}});
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[App] Scene '" + sample + "/Scenes/Start.json' loaded"), std::string::npos) << output;
    EXPECT_NE(output.find("[App] project startup: stat.entities -> Entities: 16"), std::string::npos) << output;
    EXPECT_NE(output.find("[App] project startup: loc lookup sample.greeting -> sample.greeting = Welcome to the sample"),
              std::string::npos);
    EXPECT_NE(output.find("[App] --frames limit reached (20)"), std::string::npos);
    EXPECT_NE(output.find("[App] Engine shutdown complete"), std::string::npos);
}

TEST(ProjectProcess, HeadlessSampleSimulatesItsBodiesAndShutsPhysicsDownOnce) {
    nyra::test::TempDir dir;
    const std::string sample = std::string(NYRA_SOURCE_ROOT) + "/samples/Sample";
    std::string output;
    const int code = nyra::test::RunProcess(
        NYRA_ENGINE_BINARY, {"--headless", "--project=" + sample + "/Sample.nyraproj", "--frames=180", "--exec=stat.physics"},
        output, {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}});
    EXPECT_EQ(code, 0) << output;
    for (const char* line : {"[Physics] Physics world initialized (max bodies: 10240)",
                             "[Physics] Physics system registered with ECS world",
                             "[Physics] Physics system initialized and registered",
                             "[App] --exec: stat.physics -> Physics: gravity=(0.0, -9.8, 0.0)"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    const std::string shutDown = "[Physics] Physics world shut down";
    const size_t first = output.find(shutDown);
    ASSERT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find(shutDown, first + 1), std::string::npos) << output;
    EXPECT_EQ(output.find("[Physics] Physics initialization failed"), std::string::npos);
}

// The text between `before` and the next `after` in the output, or "".
std::string Between(const std::string& output, const std::string& before, const std::string& after) {
    const size_t start = output.find(before);
    if (start == std::string::npos) return {};
    const size_t end = output.find(after, start + before.size());
    return end == std::string::npos ? std::string() : output.substr(start + before.size(), end - start - before.size());
}

const nlohmann::json* FindEntity(const nlohmann::json& scene, const std::string& name) {
    for (const nlohmann::json& e : scene["entities"])
        if (e.value("Name", "") == name) return &e;
    return nullptr;
}

// Two seconds of the sample without a window: its door swings open and its pickup bobs and
// spins, and a save written after 120 frames holds their moved Transforms.
TEST(ProjectProcess, HeadlessSampleSwingsItsDoorAndSpinsItsPickupIntoTheSave) {
    nyra::test::TempDir dir;
    const std::string slot = "gameplay_probe_" + std::to_string(::getpid());
    nyra::test::ChildProcess child(NYRA_ENGINE_BINARY,
                                   {"--headless", "--project=samples/Sample/Sample.nyraproj", "--frames=120",
                                    "--exec=wait 120;save " + slot},
                                   {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}}, NYRA_SOURCE_ROOT);
    ASSERT_EQ(child.Wait(60), 0) << child.Output();
    const std::string& output = child.Output();
    EXPECT_NE(output.find("[App] Extended gameplay systems registered (projectile, interaction, door, pickup, status, "
                          "knockback)"),
              std::string::npos);
    const std::string variant = Between(output, "[App] Experiment 'ui.menu_layout' -> '", "'");
    EXPECT_TRUE(variant == "classic" || variant == "compact") << output;
    EXPECT_FALSE(Between(output, "[App] Experiments live: 1 assigned for uid ", "\n").empty()) << output;
    EXPECT_NE(output.find("[App] --exec: save " + slot + " -> saved '" + slot + "' (16 entities)"), std::string::npos)
        << output;

    const std::string saves = Between(output, "[App] Save system live: '", "'");
    ASSERT_FALSE(saves.empty()) << output;
    const std::string path = saves + "/" + slot + ".sav";
    const std::optional<std::string> text = nyra::core::ReadWholeFile(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(text.has_value()) << path;
    const nlohmann::json scene = nlohmann::json::parse(*text);

    const nlohmann::json* door = FindEntity(scene, "Door");
    ASSERT_NE(door, nullptr);
    const nlohmann::json& doorRotation = (*door)["Transform"]["rotation"]; // w, x, y, z
    const double w = doorRotation[0], x = doorRotation[1], y = doorRotation[2], z = doorRotation[3];
    EXPECT_NEAR(std::sqrt(w * w + x * x + y * y + z * z), 1.0, 1e-5) << "a turn that does not scale the door";
    EXPECT_NEAR(x, 0.0, 1e-6);
    EXPECT_NEAR(z, 0.0, 1e-6);
    const double doorDegrees = 2.0 * std::atan2(y, w) * 180.0 / 3.14159;
    EXPECT_GT(doorDegrees, 5.0) << "swung open";
    EXPECT_LE(doorDegrees, 90.0 + 1e-3);
    EXPECT_NEAR((*door)["Transform"]["position"][0].get<double>(), -1.2, 1e-6) << "a door turns in place";
    EXPECT_NEAR((*door)["Transform"]["position"][1].get<double>(), 1.1, 1e-6);

    const nlohmann::json* pickup = FindEntity(scene, "Pickup");
    ASSERT_NE(pickup, nullptr);
    const double height = (*pickup)["Transform"]["position"][1];
    EXPECT_NE(height, static_cast<double>(0.6f)) << "bobbed";
    // The bob swings with amplitude bobHeight / bobSpeed: never more than twice that away.
    EXPECT_LE(std::fabs(height - 0.6), 2.0 * 0.2 / 2.0 + 1e-3);
    EXPECT_NEAR((*pickup)["Transform"]["position"][0].get<double>(), 1.2, 1e-6);
    const nlohmann::json& spin = (*pickup)["Transform"]["rotation"];
    const double sw = spin[0], sx = spin[1], sy = spin[2], sz = spin[3];
    EXPECT_NEAR(std::sqrt(sw * sw + sx * sx + sy * sy + sz * sz), 1.0, 1e-5);
    EXPECT_NEAR(sx, 0.0, 1e-6);
    EXPECT_NEAR(sz, 0.0, 1e-6);
    EXPECT_GT(std::fabs(sy), 0.1) << "spun about world up";
}

// ---- Content roots ---------------------------------------------------------------------------

// Each entity of a saved world by name, with the names of its components and the content paths
// it holds (a model, a sequence, a material), which must not depend on where the project was
// opened from. Transforms move with the run's timing and are left out.
std::map<std::string, std::string> WorldShape(const nlohmann::json& scene) {
    std::map<std::string, std::string> shape;
    for (const nlohmann::json& entity : scene["entities"]) {
        std::string text;
        for (const auto& [key, value] : entity.items()) {
            text += key + ";";
            if (key == "MeshAsset" || key == "Material" || key == "AnimGraph") text += value.dump() + ";";
            if (key == "Sequence") text += value.value("path", "") + ";";
        }
        shape[entity.value("Name", "") + "#" + std::to_string(shape.size())] = text;
    }
    return shape;
}

struct RunWhere {
    const char* name;
    // The --project value and the working folder, given the repository root and a scratch folder
    // that holds a link "link" to the sample's folder.
    std::string (*project)(const std::string& repo, const std::string& scratch, const std::string& sample);
    std::string (*workingDir)(const std::string& repo, const std::string& scratch);
};

const RunWhere kRunWheres[] = {
    {"relative from the repository root",
     [](const std::string&, const std::string&, const std::string& s) { return "samples/" + s + "/" + s + ".nyraproj"; },
     [](const std::string& repo, const std::string&) { return repo; }},
    {"absolute from the repository root",
     [](const std::string& repo, const std::string&, const std::string& s) {
         return repo + "/samples/" + s + "/" + s + ".nyraproj";
     },
     [](const std::string& repo, const std::string&) { return repo; }},
    {"absolute from an unrelated folder",
     [](const std::string& repo, const std::string&, const std::string& s) {
         return repo + "/samples/" + s + "/" + s + ".nyraproj";
     },
     [](const std::string&, const std::string& scratch) { return scratch + "/work"; }},
    {"relative with \"..\" from an unrelated folder",
     [](const std::string& repo, const std::string& scratch, const std::string& s) {
         const std::string up = std::filesystem::relative(repo, scratch + "/work").generic_string();
         return up + "/samples/" + s + "/" + s + ".nyraproj";
     },
     [](const std::string&, const std::string& scratch) { return scratch + "/work"; }},
    {"through a link to the project folder",
     [](const std::string&, const std::string& scratch, const std::string& s) { return scratch + "/link/" + s + ".nyraproj"; },
     [](const std::string&, const std::string& scratch) { return scratch + "/work"; }},
};

// What one headless run of a sample shows: the lines that name what it loaded and the world it
// saved.
struct SampleRun {
    std::string output;
    std::map<std::string, std::string> world;
};

SampleRun RunSample(const std::string& sample, const RunWhere& where, const nyra::test::TempDir& dir) {
    const std::string repo = std::filesystem::path(NYRA_SOURCE_ROOT).lexically_normal().string();
    std::filesystem::create_directories(dir / "work");
    std::error_code ec;
    std::filesystem::create_directory_symlink(repo + "/samples/" + sample, dir / "link", ec);
    const std::string slot = "roots_" + sample + "_" + std::to_string(::getpid());
    nyra::test::ChildProcess child(NYRA_ENGINE_BINARY,
                                   {"--headless", "--project=" + where.project(repo, dir.Path(), sample), "--frames=150",
                                    "--exec=wait 140;save " + slot},
                                   {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}},
                                   where.workingDir(repo, dir.Path()));
    SampleRun run;
    EXPECT_EQ(child.Wait(120), 0) << child.Output();
    run.output = child.Output();
    const std::string saves = Between(run.output, "[App] Save system live: '", "'");
    const std::optional<std::string> text = nyra::core::ReadWholeFile(saves + "/" + slot + ".sav");
    std::filesystem::remove(saves + "/" + slot + ".sav", ec);
    if (text) run.world = WorldShape(nlohmann::json::parse(*text, nullptr, false));
    return run;
}

// A project opens the same from any path and any working folder: the same entities with the
// same model, sequence and materials for the sample, the same motion database for Kinetry, and
// nothing of either refused or missing.
TEST(ProjectProcess, BothSamplesLoadTheSameFromEveryPathAndWorkingFolder) {
    struct Sample {
        const char* name;
        std::vector<std::string> lines; // each must appear
    };
    const Sample samples[] = {
        {"Sample",
         {"Scenes/Start.json' loaded", "[App] project startup: stat.entities -> Entities: 16",
          "[App] project startup: datatable get enemies grunt health -> ",
          "[Gameplay] Sequence event 'flyby.begin' at 1.50s",
          "[Rendering] Loaded model 'Models/Beacon.gltf': 2 meshes, 2 materials"}},
        {"Kinetry", {"[App] Kinetry ready (autopilot): ", "[App] Kinetry: "}},
    };
    for (const Sample& sample : samples) {
        std::optional<SampleRun> first;
        std::string kinetryLine;
        for (const RunWhere& where : kRunWheres) {
            SCOPED_TRACE(std::string(sample.name) + ", " + where.name);
            nyra::test::TempDir dir;
            const SampleRun run = RunSample(sample.name, where, dir);
            for (const std::string& line : sample.lines) EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
            for (const char* bad : {"not found", "refusing content path", "failed to load", "Failed to"})
                EXPECT_EQ(run.output.find(bad), std::string::npos) << bad << "\n" << run.output;
            // Kinetry builds its course only where it is drawn; the sample's scene is saved.
            if (std::string(sample.name) == "Sample") EXPECT_FALSE(run.world.empty()) << run.output;
            const std::string ready = Between(run.output, "[App] Kinetry ready (autopilot): ", "\n");
            if (!first) {
                first = run;
                kinetryLine = ready;
                continue;
            }
            EXPECT_EQ(run.world, first->world);
            EXPECT_EQ(ready, kinetryLine) << "the same clips and database entries";
        }
    }
}

// The README's sample lines name a scene relative to the project; it opens from any folder, and
// what the scene reads (scripts, a sequence and its chime, a behaviour tree) is found too.
TEST(ProjectProcess, SampleScenesOpenByTheirProjectRelativePathFromAnyFolder) {
    const std::string repo = std::filesystem::path(NYRA_SOURCE_ROOT).lexically_normal().string();
    struct Case {
        const char* scene;
        int frames;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Scenes/Showcase.json", 90, {"[Gameplay] Sequence event 'showcase.bell' at 1.00s", "[Lua] Showcase: ready (best "}},
        {"Scenes/Scripted.json", 30, {"[Lua] Drifter starts at x="}},
        {"Scenes/Patrol.json", 30, {"[App] Navigation mesh loaded with the scene: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        nyra::test::TempDir dir;
        std::filesystem::create_directories(dir / "work");
        nyra::test::ChildProcess child(NYRA_ENGINE_BINARY,
                                       {"--headless", "--project=" + repo + "/samples/Sample/Sample.nyraproj",
                                        std::string("--scene=") + c.scene, "--frames=" + std::to_string(c.frames)},
                                       {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}}, dir / "work");
        ASSERT_EQ(child.Wait(120), 0) << child.Output();
        const std::string& out = child.Output();
        EXPECT_NE(out.find(std::string("[App] Scene '") + c.scene + "' loaded"), std::string::npos) << out;
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        for (const char* bad : {"not found", "refusing", "failed to load", "Failed to", "Cannot load"})
            EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;
    }
}

// A relative path typed or given with --exec is looked up under the project's folder first, as
// content is, whatever the working folder.
TEST(ProjectProcess, AnExecLineFindsTheProjectsScriptFromAnyFolder) {
    nyra::test::TempDir dir;
    nyra::test::WriteTextFile(dir / "proj/P.nyraproj", R"({"name": "P", "settings": {}})");
    nyra::test::WriteTextFile(dir / "proj/Scripts/hello.lua", "nyra.log('hello from the project')");
    std::filesystem::create_directories(dir / "work");
    nyra::test::ChildProcess child(NYRA_ENGINE_BINARY,
                                   {"--headless", "--project=" + dir / "proj/P.nyraproj", "--frames=3",
                                    "--exec=exec Scripts/hello.lua"},
                                   {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}}, dir / "work");
    ASSERT_EQ(child.Wait(60), 0) << child.Output();
    EXPECT_NE(child.Output().find("[Lua] hello from the project"), std::string::npos) << child.Output();
    EXPECT_EQ(child.Output().find("Failed to read script"), std::string::npos) << child.Output();
}

// A --scene that is not loaded says so: a project with a game module loads its own scenes, and
// without a project there is nothing to load it into. A FIFO given as the scene is refused with
// its reason, without waiting on it.
TEST(ProjectProcess, ASceneThatIsNotLoadedSaysWhy) {
    const std::string repo = std::filesystem::path(NYRA_SOURCE_ROOT).lexically_normal().string();
    nyra::test::TempDir dir;
    nyra::test::MakeFifo(dir / "pipe.json");
    nyra::test::WriteTextFile(dir / "proj/P.nyraproj", R"({"name": "P", "settings": {}})");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--project=" + repo + "/samples/Kinetry/Kinetry.nyraproj", "--scene=Scenes/Patrol.json"},
         "[App] --scene=Scenes/Patrol.json not loaded: the game module 'Kinetry' of project 'Kinetry' loads its own scenes"},
        {{"--scene=Scenes/Patrol.json"}, "[App] --scene=Scenes/Patrol.json not loaded: a scene opens with its project (--project)"},
        {{"--project=" + dir / "proj/P.nyraproj", "--scene=" + dir / "pipe.json"},
         "[Asset] VFS: refusing '" + dir / "pipe.json" + "' (not a regular file: a FIFO, socket or device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--headless", "--frames=2"});
        nyra::test::ChildProcess child(NYRA_ENGINE_BINARY, args,
                                       {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}}, dir.Path());
        ASSERT_EQ(child.Wait(60), 0) << child.Output();
        const std::string& out = child.Output();
        const size_t at = out.find(c.line);
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find(c.line, at + 1), std::string::npos) << "one line\n" << out;
    }
}

// The project's own paths go through the root checks of every content path: a start-up scene
// or a data table that is a link to a file outside both the project folder and the working
// folder is refused with one line, however the project was named.
TEST(ProjectProcess, AProjectsLinkedSceneAndTableOutsideBothRootsAreRefused) {
    nyra::test::TempDir dir, outside;
    nyra::test::WriteTextFile(outside / "scene.json", R"({"entities": [{"Name": "A"}, {"Name": "B"}]})");
    nyra::test::WriteTextFile(outside / "table.csv", "id,health\ngrunt,30\n");
    nyra::test::WriteTextFile(dir / "proj/P.nyraproj", R"({"name": "P", "settings": {"startupScene": "Scenes/link.json"}})");
    std::filesystem::create_directories(dir / "proj/Scenes");
    std::filesystem::create_directories(dir / "proj/Data/Tables");
    std::filesystem::create_symlink(outside / "scene.json", dir / "proj/Scenes/link.json");
    std::filesystem::create_symlink(outside / "table.csv", dir / "proj/Data/Tables/secrets.csv");
    std::filesystem::create_directories(dir / "work");
    struct Case {
        std::string project;
        std::string workingDir;
    };
    const Case cases[] = {{dir / "proj/P.nyraproj", dir / "work"}, {"proj/P.nyraproj", dir.Path()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.project);
        nyra::test::ChildProcess child(NYRA_ENGINE_BINARY, {"--headless", "--project=" + c.project, "--frames=3"},
                                       {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}}, c.workingDir);
        ASSERT_EQ(child.Wait(60), 0) << child.Output();
        const std::string& out = child.Output();
        EXPECT_EQ(out.find("Scene loaded from"), std::string::npos) << out;
        EXPECT_EQ(out.find("(2 entities)"), std::string::npos) << out;
        EXPECT_NE(out.find("[Asset] VFS: refusing content path 'Scenes/link.json' (it leads outside the content root)"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("/Data/Tables/secrets.csv' (it leads outside the content root)"), std::string::npos) << out;
        EXPECT_NE(out.find("[App] Project tables: 0 data table(s)"), std::string::npos) << out;
    }
}

} // namespace
