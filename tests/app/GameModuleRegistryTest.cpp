/*
 * Checks how named factories are stored and called through the process-wide registry. Each test
 * registers factories under its own names and creates modules by name; what it registers stays
 * behind for later tests.
 */
#include "app/GameModuleRegistry.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace nyra::app;

namespace {
// The tag tells which factory built a module; the overrides do nothing.
class TaggedModule final : public GameModule {
public:
    explicit TaggedModule(int tag) : tag(tag) {}
    bool Initialize(const GameModuleContext&) override { return true; }
    void FixedUpdate(double) override {}
    void Update() override {}
    void Shutdown() override {}
    int tag;
};
} // namespace

TEST(GameModuleRegistry, RegisteringANameTwiceKeepsTheLaterFactory) {
    nyra::test::LogCapture capture;
    GameModuleRegistry& registry = GameModuleRegistry::Get();
    // Compared relative to this count because the registry may already hold other modules.
    const size_t before = registry.Size();
    registry.Register("TestModuleTwice", [] { return std::make_unique<TaggedModule>(1); });
    registry.Register("TestModuleTwice", [] { return std::make_unique<TaggedModule>(2); });
    EXPECT_EQ(registry.Size(), before + 1);
    EXPECT_EQ(capture.Count("[App] Game module registered: TestModuleTwice"), 2u);
    auto module = registry.Create("TestModuleTwice");
    ASSERT_NE(module, nullptr);
    // The cast is valid because both factories under this name build a TaggedModule.
    EXPECT_EQ(static_cast<TaggedModule*>(module.get())->tag, 2);
}

TEST(GameModuleRegistry, UnknownNamesAndNullFactoriesCreateNothing) {
    GameModuleRegistry& registry = GameModuleRegistry::Get();
    registry.Register("TestModuleCase", [] { return std::make_unique<TaggedModule>(3); });
    // Here the name is known but its factory returns null, and Create passes that on.
    registry.Register("TestModuleNull", [] { return std::unique_ptr<GameModule>(); });
    EXPECT_EQ(registry.Create("testmodulecase"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(registry.Create("NoSuchModule"), nullptr);
    EXPECT_EQ(registry.Create("TestModuleNull"), nullptr);
    EXPECT_NE(registry.Create("TestModuleCase"), nullptr);
}
