// The sample project through the real executable.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ChildProcess.h"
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
    EXPECT_NE(output.find("[App] project startup: stat.entities -> Entities: 12"), std::string::npos) << output;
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

} // namespace
