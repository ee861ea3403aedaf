// Scene loads bring the sidecar's landscape with them and drop the last one.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/Engine.h"
#include "core/VirtualFileSystem.h"
#include "rhi/Landscape.h"
#include "support/TestSupport.h"
#include "EngineStart.h"

namespace nyra::app {
namespace {

using test::LogCapture;
using test::StartEngine;
using test::TempDir;

class EngineLandscape : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("NYRA_USER_DATA_ROOT", m_UserData.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("NYRA_USER_DATA_ROOT"); }
    TempDir m_UserData;
};

TEST_F(EngineLandscape, EverySceneLoadReplacesTheLandscape) {
    LogCapture capture;
    TempDir dir;
    const std::string scene = R"({"version": 2, "entities": []})";
    test::WriteTextFile(dir / "with.json", scene);
    test::WriteTextFile(dir / "with.sidecar.json", R"({"landscape": {"cellsX": 5, "cellsZ": 4, "cellSize": 2}})");
    test::WriteTextFile(dir / "without.json", scene);
    test::WriteTextFile(dir / "broken.json", scene);
    test::WriteTextFile(dir / "broken.sidecar.json", R"({"landscape": {"heights": [0, "high"]}})");
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1"}));

    engine.LoadScene(dir / "with.json", core::FileOrigin::User);
    ASSERT_NE(engine.GetLandscape(), nullptr);
    EXPECT_EQ(engine.GetLandscape()->cellsX, 5u);
    EXPECT_EQ(engine.GetLandscape()->cellsZ, 4u);
    EXPECT_TRUE(capture.Contains("[App] Landscape loaded with the scene: 5 x 4 points, 2 m apart"));
    EXPECT_FALSE(capture.Contains("landscapes are not part of this build"));
    EXPECT_EQ(engine.GetLandscapeMesh(), nullptr) << "a headless run draws no landscape, so builds no mesh";
    EXPECT_EQ(capture.Count("[App] Landscape mesh not built: this run draws no frames"), 1u);

    engine.LoadScene(dir / "without.json", core::FileOrigin::User);
    EXPECT_EQ(engine.GetLandscape(), nullptr) << "a scene without a landscape clears the last one";

    engine.LoadScene(dir / "with.json", core::FileOrigin::User);
    capture.Clear();
    engine.LoadScene(dir / "broken.json", core::FileOrigin::User);
    EXPECT_EQ(engine.GetLandscape(), nullptr);
    EXPECT_EQ(capture.Count("no landscape"), 1u);
    EXPECT_TRUE(capture.Contains("broken.sidecar.json"));
    EXPECT_TRUE(capture.Contains("[App] Scene '"));
    engine.Shutdown();
}

} // namespace
} // namespace nyra::app
