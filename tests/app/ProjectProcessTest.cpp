// The sample project through the real executable.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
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

} // namespace
