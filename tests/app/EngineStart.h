// Starting an engine in a test the way the executable does: the arguments after the program name.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/Engine.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::test {

inline bool StartEngine(app::Engine& engine, std::vector<std::string> args) {
    args.insert(args.begin(), "NyraEngine");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return engine.Initialize(static_cast<int>(argv.size()), argv.data());
}

// A test that runs from the repository root, which the sample's content paths are relative to,
// with saved data in a folder of its own.
class SampleFromSourceRoot : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("NYRA_USER_DATA_ROOT", m_UserData.Path().c_str(), 1);
        char cwd[PATH_MAX] = {};
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_PreviousDir = cwd;
        ASSERT_EQ(chdir(NYRA_SOURCE_ROOT), 0);
    }
    void TearDown() override {
        ::unsetenv("NYRA_USER_DATA_ROOT");
        ASSERT_EQ(chdir(m_PreviousDir.c_str()), 0);
    }
    TempDir m_UserData;
    std::string m_PreviousDir;
};

// The last entity whose Name is `name`, or the null id.
inline EntityID FindByName(core::World& world, std::string_view name) {
    EntityID found{};
    world.Each<Name>([&](EntityID id, Name& n) {
        if (n.View() == name) found = id;
    });
    return found;
}

} // namespace nyra::test
