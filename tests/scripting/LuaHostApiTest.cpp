// The host-backed functions of `nyra` through the real Lua host, with a script host that
// records what reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptTestFixture.h"
#include "scripting/ScriptHost.h"

namespace nyra::scripting::test {
namespace {

// The callbacks set here write their arguments into a field or give a fixed answer; the other
// members of the ScriptHost stay unset. Many of them capture this object, so the host must be
// replaced before the fixture is gone.
class LuaHostApi : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        ScriptHost host;
        host.hudHealth = [this](float f) { health = f; };
        host.hudScore = [this](int32_t s) { score = s; };
        // 'shield' stands for an element the host does not know; the false answer is what the
        // binding turns into a Lua error.
        host.hudShow = [this](const std::string& name, bool visible) {
            shown = name + (visible ? "=on" : "=off");
            return name != "shield";
        };
        host.setWidgetValue = [this](const std::string& name, const std::string& text) { widgets[name] = text; };
        // On a false answer value is left alone, so the binding has to fall back to the script's
        // default.
        host.loadNumber = [](const std::string& key, double& value) {
            if (key != "kept") return false;
            value = 4.5;
            return true;
        };
        host.spawn = [](const std::string&, const glm::vec3&, float) { return EntityID{}; };
        host.setCamera = [this](const glm::vec3&, const glm::vec3&, float f) { fov = f; };
        host.setAnimParam = [this](EntityID, const std::string&, float value, int32_t kind) {
            animValue = value;
            animKind = kind;
            return true;
        };
        // The position is written even for an unknown socket, so the binding must go by the
        // returned flag and not by p.
        host.getSocket = [](EntityID, const std::string& name, glm::vec3& p) {
            p = {1, 2, 3};
            return name == "muzzle";
        };
        // The path is recorded before the answer, so a sequence that fails to play is still
        // listed. A path missing from the list never got here.
        host.playSequence = [this](const std::string& path, bool loop) {
            sequences.push_back("play " + path + (loop ? " loop" : ""));
            return path != "Sequences/Broken.nyraseq";
        };
        host.stopSequence = [this](const std::string& path) { sequences.push_back("stop " + path); };
        SetScriptHost(std::move(host));
    }
    void TearDown() override {
        // An empty host drops the callbacks into this object while it still exists.
        SetScriptHost(ScriptHost{});
        ScriptFixture::TearDown();
    }

    float health = -1.0f;
    int32_t score = 12345;
    std::string shown;
    std::map<std::string, std::string> widgets;
    float fov = 0.0f;
    float animValue = 0.0f;
    int32_t animKind = -1;
    std::vector<std::string> sequences;
};

TEST_F(LuaHostApi, HudNumbersAreClampedAndTruncatedBeforeTheyReachTheHost) {
    // Each case lists both fields: the one not addressed must keep its starting value. Truncation
    // goes towards zero, so -9.99 gives -9 and not -10. The lowest i32 is written as a difference
    // because the literal 2147483648 does not fit an int.
    const struct {
        const char* call;
        float health;
        int32_t score;
    } cases[] = {
        {"nyra.hudHealth(1.5)", 1.0f, 12345}, {"nyra.hudHealth(-2)", 0.0f, 12345},
        {"nyra.hudScore(9.99)", -1.0f, 9},    {"nyra.hudScore(-9.99)", -1.0f, -9},
        // Out of the i32 range: clamped, never an undefined conversion.
        {"nyra.hudScore(1e300)", -1.0f, 2147483647}, {"nyra.hudScore(-1e300)", -1.0f, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        health = -1.0f;
        score = 12345;
        ASSERT_TRUE(Run(c.call)) << c.call << ": " << engine.GetLastError();
        EXPECT_EQ(health, c.health) << c.call;
        EXPECT_EQ(score, c.score) << c.call;
    }
}

TEST_F(LuaHostApi, HudShowPassesTheElementAndRaisesForOneTheHostRejects) {
    ASSERT_TRUE(Run("nyra.hudShow('health', false)"));
    EXPECT_EQ(shown, "health=off");
    EXPECT_FALSE(Run("nyra.hudShow('shield', true)"));
    EXPECT_NE(engine.GetLastError().find("nyra.hudShow: unknown HUD element 'shield' (health, mana, score, ammo, "
                                         "minimap, compass, crosshair)"),
              std::string::npos)
        << engine.GetLastError();
    // The flag is required.
    EXPECT_FALSE(Run("nyra.hudShow('health')"));
}

TEST_F(LuaHostApi, WidgetValuesAreSentAsText) {
    // The text keeps what the script wrote: 3 has no ".0", '07' is not read as a number, and 1e300
    // prints as 1e+300. A table is sent as an empty string.
    ASSERT_TRUE(Run("nyra.setWidgetValue('a', 3) nyra.setWidgetValue('b', 2.5) nyra.setWidgetValue('c', true)"
                    " nyra.setWidgetValue('d', {}) nyra.setWidgetValue('e', '07') nyra.setWidgetValue('f', 1e300)"));
    EXPECT_EQ(widgets["a"], "3");
    EXPECT_EQ(widgets["b"], "2.5");
    EXPECT_EQ(widgets["c"], "true");
    EXPECT_EQ(widgets["d"], "");
    EXPECT_EQ(widgets["e"], "07");
    EXPECT_EQ(widgets["f"], "1e+300");
}

TEST_F(LuaHostApi, LoadNumberFallsBackToTheDefaultAsGiven) {
    EXPECT_EQ(Eval("nyra.loadNumber('kept', 1)"), "4.5");
    EXPECT_EQ(Eval("nyra.loadNumber('never')"), "nil");
    EXPECT_EQ(Eval("type(nyra.loadNumber('never', 'text'))"), "string");
    EXPECT_EQ(Eval("nyra.loadNumber('never', 'text')"), "text");
}

TEST_F(LuaHostApi, NeutralAnswersAndDefaults) {
    EXPECT_EQ(Eval("nyra.spawn('Prefabs/Missing.json', 0, 0, 0)"), "nil");
    // Six numbers leave out the seventh argument, the field of view, which then is 60.
    ASSERT_TRUE(Run("nyra.setCamera(0, 1, 2, 3, 4, 5)"));
    EXPECT_EQ(fov, 60.0f);
    const EntityID e = world.CreateEntityWith(Transform{});
    // select('#') counts nils, so a failed lookup gives exactly one nil and not three.
    EXPECT_EQ(Eval("select('#', nyra.getSocket(" + Number(e) + ", 'hat'))"), "1");
    EXPECT_EQ(Eval("nyra.getSocket(" + Number(e) + ", 'hat')"), "nil");
    EXPECT_EQ(Eval("select(3, nyra.getSocket(" + Number(e) + ", 'muzzle'))"), "3");
    // A dead entity never reaches the host.
    EXPECT_EQ(Eval("nyra.getSocket(12345, 'muzzle')"), "nil");
}

// playSequence passes the path and the loop flag and answers what the host answers;
// stopSequence passes the path. A path that leaves the content never reaches the host.
TEST_F(LuaHostApi, SequencesArePlayedAndStoppedByPath) {
    EXPECT_EQ(Eval("nyra.playSequence('Sequences/Intro.nyraseq')"), "true");
    EXPECT_EQ(Eval("nyra.playSequence('Sequences/Loop.nyraseq', true)"), "true");
    EXPECT_EQ(Eval("nyra.playSequence('Sequences/Broken.nyraseq', false)"), "false");
    ASSERT_TRUE(Run("nyra.stopSequence('Sequences/Loop.nyraseq')"));
    EXPECT_EQ(Eval("nyra.playSequence('../outside.nyraseq')"), "false");
    EXPECT_TRUE(log.Contains("nyra.playSequence: '../outside.nyraseq' is not a content path"));
    EXPECT_EQ(sequences, (std::vector<std::string>{"play Sequences/Intro.nyraseq", "play Sequences/Loop.nyraseq loop",
                                                   "play Sequences/Broken.nyraseq", "stop Sequences/Loop.nyraseq"}));
    SetScriptHost(ScriptHost{});
    EXPECT_EQ(Eval("nyra.playSequence('Sequences/Intro.nyraseq')"), "false") << "no host, nothing plays";
}

TEST_F(LuaHostApi, AnimIntIsClampedIntoRangeBeforeItIsPassed) {
    const EntityID e = world.CreateEntityWith(Transform{});
    ASSERT_TRUE(Run("nyra.setAnimInt(" + Number(e) + ", 'n', 1e30)"));
    EXPECT_EQ(animKind, 2);
    // The value travels as a float, in which 2147483647 rounds to 2147483648, so the check
    // compares floats.
    EXPECT_EQ(animValue, 2147483647.0f);
    ASSERT_TRUE(Run("nyra.setAnimInt(" + Number(e) + ", 'n', -7.9)"));
    EXPECT_EQ(animValue, -7.0f);
}

TEST_F(LuaHostApi, WithoutAHostEverythingIsSilent) {
    SetScriptHost(ScriptHost{});
    // The answers are neutral: quitting is allowed, nothing is paused, and the mouse's second
    // coordinate is -1.
    EXPECT_EQ(Eval("nyra.canQuit()"), "true");
    EXPECT_EQ(Eval("nyra.showWidget()"), "false");
    EXPECT_EQ(Eval("nyra.isPaused()"), "false");
    EXPECT_EQ(Eval("select(2, nyra.mousePosition())"), "-1");
    EXPECT_EQ(Eval("nyra.mouseToWorld()"), "false");
    // With a host that rejects it, 'shield' raises an error; with no host set the call does
    // nothing and passes.
    ASSERT_TRUE(Run("nyra.hudShow('shield', true) nyra.showMenu('none') nyra.hudText('x')"));
}

} // namespace
} // namespace nyra::scripting::test
