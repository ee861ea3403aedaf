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
    EXPECT_NE(output.find("[App] project startup: stat.entities -> Entities: 8"), std::string::npos) << output;
    EXPECT_NE(output.find("[App] project startup: loc lookup sample.greeting -> sample.greeting = Welcome to the sample"),
              std::string::npos);
    EXPECT_NE(output.find("[App] --frames limit reached (20)"), std::string::npos);
    EXPECT_NE(output.find("[App] Engine shutdown complete"), std::string::npos);
}

} // namespace
