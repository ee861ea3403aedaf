// nyra.defineMenu and the menu functions through the real Lua host, with a script host that
// keeps the specs it is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "ScriptTestFixture.h"
#include "audio/AudioEngine.h"
#include "scripting/ScriptMenuDefinition.h"
#include "scripting/ScriptHost.h"

namespace nyra::scripting::test {
namespace {

class LuaMenuApi : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        ScriptHost host;
        host.defineMenu = [this](const std::string& name, const MenuSpec& definition) { menus[name] = definition; };
        host.showMenu = [this](const std::string& name, bool) { return menus.count(name) > 0; };
        SetScriptHost(std::move(host));
    }
    void TearDown() override {
        // The specs hold Lua callbacks, so they are let go before the base class tears the fixture
        // down.
        menus.clear();
        SetScriptHost(ScriptHost{});
        SetAudioEngine(nullptr);
        ScriptFixture::TearDown();
    }
    std::map<std::string, MenuSpec> menus;
};

TEST_F(LuaMenuApi, AnEmptyDescriptionGivesTheDefaults) {
    ASSERT_TRUE(Run("nyra.defineMenu('m', {})"));
    const MenuSpec& m = menus.at("m");
    EXPECT_EQ(m.title, "");
    EXPECT_FLOAT_EQ(m.backdrop, 0.6f);
    EXPECT_TRUE(m.items.empty());
    // Optional callbacks left out of the description are empty functions, so a caller must test
    // one before calling it.
    EXPECT_FALSE(m.status || m.back || m.moveSound || m.selectSound);
    EXPECT_FALSE(Run("nyra.defineMenu('m')"));
}

TEST_F(LuaMenuApi, NamedLabelAndActionWinOverPositionalOnes) {
    // picked is a global because Eval runs a chunk of its own, which could not see a local.
    ASSERT_TRUE(Run("picked = '' nyra.defineMenu('m', {items = {"
                    "{'Start', function() picked = 'pos' end},"
                    "{'Start', function() picked = 'pos' end, label = 'Go', action = function() picked = 'named' end}}})"));
    const MenuSpec& m = menus.at("m");
    ASSERT_EQ(m.items.size(), 2u);
    EXPECT_EQ(m.items[0].label, "Start");
    EXPECT_EQ(m.items[1].label, "Go");
    m.items[0].action();
    EXPECT_EQ(Eval("picked"), "pos");
    m.items[1].action();
    EXPECT_EQ(Eval("picked"), "named");
}

TEST_F(LuaMenuApi, StatusTextsAndFunctions) {
    // A number is no status and leaves the callback empty, a string becomes a function returning
    // it, and a function returning nil gives "". The table inside info turns into "" and keeps its
    // place, so 'c' stays third.
    ASSERT_TRUE(Run("nyra.defineMenu('n', {status = 5}) nyra.defineMenu('t', {status = 'Ready'})"
                    " nyra.defineMenu('f', {status = function() return nil end, info = {'a', {}, 'c'}})"));
    EXPECT_FALSE(menus.at("n").status);
    EXPECT_EQ(menus.at("t").status(), "Ready");
    EXPECT_EQ(menus.at("f").status(), "");
    EXPECT_EQ(menus.at("f").info, (std::vector<std::string>{"a", "", "c"}));
}

TEST_F(LuaMenuApi, AnItemThatIsNotATableAbandonsTheDefinition) {
    EXPECT_FALSE(Run("nyra.defineMenu('bad', {items = {1}})"));
    EXPECT_NE(engine.GetLastError().find("nyra.defineMenu: items[1] must be a table"), std::string::npos);
    // The error comes before the host is called, so no half-built menu is kept, and showing it
    // then fails as for an unknown name.
    EXPECT_EQ(menus.count("bad"), 0u);
    EXPECT_FALSE(Run("nyra.showMenu('bad')"));
    EXPECT_NE(engine.GetLastError().find("nyra.showMenu: no menu named 'bad' (nyra.defineMenu first)"), std::string::npos);
    EXPECT_FALSE(Run("nyra.pushMenu('bad')"));
    EXPECT_NE(engine.GetLastError().find("nyra.pushMenu: no menu named 'bad'"), std::string::npos);
}

TEST_F(LuaMenuApi, CallbacksDieWithTheLuaState) {
    ASSERT_TRUE(Run("nyra.defineMenu('m', {status = function() return 'live' end,"
                    " items = {{'x', value = function() return 3 end, adjust = function(d) step = d end}}})"));
    // A copy, not a reference, stands for a menu that outlives the script that defined it.
    MenuSpec m = menus.at("m");
    EXPECT_EQ(m.status(), "live");
    EXPECT_EQ(m.items[0].value(), "3");
    m.items[0].adjust(-1);
    EXPECT_EQ(Eval("step"), "-1");
    // After these two calls the Lua state is gone. The callbacks must notice this and answer with
    // nothing instead of calling into it.
    script_system::Shutdown(engine);
    engine.Shutdown();
    EXPECT_EQ(m.status(), "");
    m.items[0].adjust(1);
    // The engine is started again and registered so that the test ends with a running one.
    ASSERT_TRUE(engine.Initialize({}));
    script_system::Register(world, engine);
}

TEST_F(LuaMenuApi, MenuSoundsPlayAtTheirVolumeOnTheSfxBus) {
    std::filesystem::copy_file(std::string(NYRA_SOURCE_ROOT) + "/samples/Sample/Audio/Chime.wav", dir / "move.wav");
    // The loudest sample of the mix while the given menu's move sound plays alone.
    auto peak = [&](const char* description) {
        // A fresh engine for each measurement keeps the first sound out of the second mix and lets
        // the sound be looked up as voice 1.
        audio::AudioEngine audio;
        audio::AudioConfig config;
        config.noDevice = true;
        EXPECT_TRUE(audio.Initialize(config));
        SetAudioEngine(&audio);
        EXPECT_TRUE(Run(std::string("nyra.defineMenu('s', ") + description + ")"));
        menus.at("s").moveSound();
        std::vector<float> mix(2 * 4096);
        audio.RenderLoopback(mix.data(), 4096);
        float loudest = 0.0f;
        for (float v : mix) loudest = std::max(loudest, std::abs(v));
        EXPECT_TRUE(audio.FindVoice(1) && audio.FindVoice(1)->bus == 1);
        // The engine is local to the lambda, so the pointer is taken back before it goes out of
        // scope.
        SetAudioEngine(nullptr);
        return loudest;
    };
    const float full = peak("{sounds = {move = 'move.wav'}}");
    const float half = peak("{sounds = {move = 'move.wav', volume = 0.5}}");
    // The full volume must be heard first, as silence would leave the ratio below without meaning.
    ASSERT_GT(full, 0.01f);
    EXPECT_NEAR(half / full, 0.5f, 0.05f);
}

} // namespace
} // namespace nyra::scripting::test
