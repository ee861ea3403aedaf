// tools/setup.sh's choice of mirror for the bookworm-backports source it adds: the mirror the
// machine's own apt sources use for bookworm, in either source format, and a clear stop when
// they name none. The fixtures name local folders (file: sources), never a host.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ChildProcess.h"
#include "support/TestSupport.h"

namespace {

using nyra::test::TempDir;
using nyra::test::WriteTextFile;

// Each case writes its apt files into a fresh folder, points the script at it through NYRA_APT_DIR
// and compares the exit code and the printed text, so a case is nothing but the files it lists.
TEST(SetupScript, BackportsComeFromTheMirrorTheMachineAlreadyUses) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files; // below the apt folder
        std::string mirror;
    };
    // The wrong answer stands first in each case. The deb-src line names file:/srv/src but offers
    // no binary packages, so file:/srv/main from the deb line wins, past the bracketed options. In
    // the deb822 case bookworm-security does not count as bookworm, and of the two URIs in the
    // matching stanza the first is taken. Enabled: no takes a-old.sources out although its suite
    // matches.
    const Case cases[] = {
        {"one-line source with options",
         {{"sources.list", "# local mirror\ndeb-src file:/srv/src bookworm main\n"
                           "deb [arch=amd64 signed-by=/k.gpg] file:/srv/main bookworm main contrib\n"}},
         "file:/srv/main"},
        {"deb822 source after a security stanza",
         {{"sources.list.d/debian.sources",
           "Types: deb\nURIs: file:/srv/security\nSuites: bookworm-security\nComponents: main\n\n"
           "Types: deb deb-src\n# a comment\nURIs: file:/srv/main file:/srv/second\n"
           "Suites: bookworm bookworm-updates\nComponents: main\n"}},
         "file:/srv/main"},
        {"disabled stanza skipped",
         {{"sources.list.d/a-old.sources", "Enabled: no\nTypes: deb\nURIs: file:/srv/old\nSuites: bookworm\n"},
          {"sources.list.d/b-new.sources", "Types: deb\nURIs: file:/srv/new\nSuites: bookworm\n"}},
         "file:/srv/new"},
    };
    for (const Case& c : cases) {
        TempDir apt;
        for (const auto& [name, text] : c.files) WriteTextFile(apt / name, text);
        std::string output;
        const int code = nyra::test::RunProcess("/bin/bash", {std::string(NYRA_SOURCE_ROOT) + "/tools/setup.sh", "--print-mirror"},
                                                output, {{"NYRA_APT_DIR", apt.Path()}});
        EXPECT_EQ(code, 0) << c.what << "\n" << output;
        // The comparison is on the whole output, the mirror and one newline, so an extra captured
        // line fails the case.
        EXPECT_EQ(output, c.mirror + "\n") << c.what;
    }
}

TEST(SetupScript, StopsWithOneLineWhenTheMachineNamesNoMirror) {
    // Three ways to have no mirror: no files at all, a source for another release only, and a
    // bookworm stanza that is switched off.
    const std::map<std::string, std::string> cases[] = {
        {},
        {{"sources.list", "deb file:/srv/jammy jammy main\n"}},
        {{"sources.list.d/off.sources", "Enabled: no\nTypes: deb\nURIs: file:/srv/main\nSuites: bookworm\n"}},
    };
    for (const auto& files : cases) {
        TempDir apt;
        for (const auto& [name, text] : files) WriteTextFile(apt / name, text);
        std::string output;
        const int code = nyra::test::RunProcess("/bin/bash", {std::string(NYRA_SOURCE_ROOT) + "/tools/setup.sh", "--print-mirror"},
                                                output, {{"NYRA_APT_DIR", apt.Path()}});
        // A caller can tell this stop from success by the exit code alone.
        EXPECT_EQ(code, 1) << output;
        EXPECT_EQ(output, "setup: this machine has no Debian mirror configured for bookworm in its apt sources; add one "
                          "and run again\n");
    }
}

} // namespace
