/*
 * Checks that a content path counts as inside its root while its `..` parts do not climb above the
 * starting folder, with slash and backslash both taken as separators.
 */
#include "core/VirtualPath.h"

#include <gtest/gtest.h>

using nyra::core::IsContentPathInsideRoot;

TEST(VirtualPath, ContentPathsInsideAndOutsideTheRoot) {
    struct Case {
        std::string_view path;
        bool inside;
    };
    // In "a/../../b.json" one step down and two up end one level above the root.
    const Case cases[] = {
        {std::string_view(), true}, // the empty view names nothing (and has no first byte)
        {"", true},
        {"a/b.json", true},
        {"a/../b.json", true},
        {"a\\..\\b.json", true},
        {"./a", true},
        {"a/../../b.json", false},
        {"..", false},
        {"/etc/passwd", false},
        {"\\share\\x", false},
        {std::string_view("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(IsContentPathInsideRoot(c.path), c.inside);
    }
}
