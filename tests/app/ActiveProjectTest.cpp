/*
 * Checks the recent-project list that Record builds in memory and SaveRecentProjects writes out as
 * JSON text. Record opens the project, makes it the current descriptor and moves its path to the
 * front of the list. The saving test holds a UserDataRoot while it writes and reads back through
 * RecentProjectsPath.
 */
#include "app/ActiveProject.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Files.h"

namespace nyra::app {
namespace {

// Points the user data root at a temporary folder for the test's lifetime.
class UserDataRoot {
public:
    UserDataRoot() {
        const char* old = std::getenv("NYRA_USER_DATA_ROOT");
        // Copied into a string at once, since the setenv below may invalidate the pointer from
        // getenv.
        if (old) m_Old = old;
        ::setenv("NYRA_USER_DATA_ROOT", m_Dir.Path().c_str(), 1);
    }
    ~UserDataRoot() {
        if (m_Old) {
            ::setenv("NYRA_USER_DATA_ROOT", m_Old->c_str(), 1);
        } else {
            ::unsetenv("NYRA_USER_DATA_ROOT");
        }
    }

private:
    // Outlives the destructor body, so the variable is restored before the folder goes.
    test::TempDir m_Dir;
    // Empty when the variable was unset, which differs from set but empty.
    std::optional<std::string> m_Old;
};

ProjectDescriptor Named(const std::string& path) {
    ProjectDescriptor p;
    p.path = path;
    p.name = path;
    return p;
}

TEST(ActiveProject, RecentListKeepsTenMostRecentWithoutDuplicates) {
    ActiveProject project;
    // Eleven records, p0 to p10, push out p0.
    for (int i = 0; i < 11; ++i) project.Record(Named("p" + std::to_string(i)));
    ASSERT_EQ(project.recentProjects.size(), 10u);
    EXPECT_EQ(project.recentProjects.front(), "p10");
    EXPECT_EQ(project.recentProjects.back(), "p1");
    // Already listed, so it moves to the front and nothing drops out.
    project.Record(Named("p5"));
    EXPECT_EQ(project.recentProjects.size(), 10u);
    EXPECT_EQ(project.recentProjects.front(), "p5");
    EXPECT_EQ(std::count(project.recentProjects.begin(), project.recentProjects.end(), "p5"), 1);
    EXPECT_TRUE(project.isOpen);
    EXPECT_EQ(project.descriptor.name, "p5");
}

TEST(ActiveProject, SavesRecentListAsIndentedArray) {
    UserDataRoot root;
    ActiveProject project;
    project.Record(Named("a/A.nyraproj"));
    project.Record(Named("b/B.nyraproj"));
    SaveRecentProjects(project);
    const auto text = core::ReadWholeFile(RecentProjectsPath());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "[\n  \"b/B.nyraproj\",\n  \"a/A.nyraproj\"\n]");
    // A path that is not UTF-8 is written with replacement characters, never thrown on.
    project.Record(Named("bad\xff.nyraproj"));
    SaveRecentProjects(project);
    EXPECT_NE(core::ReadWholeFile(RecentProjectsPath())->find("bad\xef\xbf\xbd.nyraproj"), std::string::npos);
}

} // namespace
} // namespace nyra::app
