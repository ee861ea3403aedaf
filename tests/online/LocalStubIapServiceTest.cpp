// The local in-app purchase store: the catalogue in memory, entitlements and the transaction
// counter in iap/UID.json.
#include "online/private/local/LocalStubIapService.h"

#include <gtest/gtest.h>

#include <memory>

#include "OnlineTestSupport.h"
#include "online/private/local/LocalStubIdentityService.h"

using namespace nyra::online;
using namespace nyra::online::local;
using nyra::test::FileText;
using nyra::test::FixedStoreClock;
using nyra::test::LogCapture;
using nyra::test::PathExists;
using nyra::test::TempDir;

namespace {
// A temporary folder, an identity service and a purchase service that can be replaced. The service
// sits behind a pointer so that Restart can build a new one over the same folder and the same
// signed-in user, as a new start of the program would. What a test still sees after Restart was
// either in the document or in the catalogue defined again here.
struct Store {
    TempDir dir;
    LocalStubIdentityService identity{dir.Path()};
    std::unique_ptr<LocalStubIapService> iap;
    Store() { Restart(); }
    // The catalogue lives in memory, so both products are defined again for the new service.
    // Purchases are not repeated and have to come back from the document.
    void Restart() {
        iap = std::make_unique<LocalStubIapService>(dir.Path(), &identity);
        iap->DefineProduct({"sword", "Sword", "A sword.", "4.99", ProductType::Durable});
        iap->DefineProduct({"gem", "Gem", "A gem.", "0.99", ProductType::Consumable});
    }
    std::string Path(const std::string& uid = "alice") const { return iap->DocumentPath(uid); }
};
} // namespace

TEST(LocalIap, CatalogueIsSortedReplacedAndNeedsNoUser) {
    Store s;
    s.iap->DefineProduct({"", "Nothing", "", "", ProductType::Durable});
    // Replaces the whole "gem" record made in Restart, description included. With the empty id
    // dropped, two products remain.
    s.iap->DefineProduct({"gem", "Big Gem", "", "1.99", ProductType::Consumable});
    const auto products = s.iap->GetProducts();
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0], (ProductDefinition{"gem", "Big Gem", "", "1.99", ProductType::Consumable}));
    EXPECT_EQ(products[1].productId, "sword");
    EXPECT_FALSE(s.iap->Purchase("gem")) << "nobody signed in";
    EXPECT_TRUE(s.iap->GetEntitlements().empty());
    EXPECT_FALSE(s.iap->HasEntitlement("gem"));
    EXPECT_FALSE(s.iap->Consume("gem", 1));
}

TEST(LocalIap, DurableProductsAreBoughtOnce) {
    Store s;
    FixedStoreClock clock(500);
    s.identity.SignIn("alice", "Alice");
    const auto first = s.iap->Purchase("sword");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (PurchaseResult{"tx-1", "sword", 500}));
    EXPECT_FALSE(s.iap->Purchase("sword"));
    // A quantity of 1 is owned, so it is the product type that refuses the call, not a lack of
    // stock.
    EXPECT_FALSE(s.iap->Consume("sword", 1)) << "a Durable product is never consumed";
    EXPECT_TRUE(s.iap->HasEntitlement("sword"));
    // The counter moves on success alone: sword took 1, the second attempt took nothing, gem takes
    // 2.
    EXPECT_EQ(s.iap->Purchase("gem")->transactionId, "tx-2") << "the refused purchase used no index";
    // In productId order, so "gem" comes first although it was bought last.
    EXPECT_EQ(s.iap->GetEntitlements(), (std::vector<Entitlement>{{"gem", 1, 500}, {"sword", 1, 500}}));
}

TEST(LocalIap, ConsumablesCountUpAndDownToAZeroThatIsNotOwned) {
    Store s;
    s.identity.SignIn("alice", "Alice");
    // Three purchases of a consumable add up to a quantity of 3, the start for the steps below.
    for (const char* tx : {"tx-1", "tx-2", "tx-3"}) EXPECT_EQ(s.iap->Purchase("gem")->transactionId, tx);
    struct Step {
        uint32_t consume;
        bool ok;
        uint32_t left;
    };
    // From 3, taking 2 leaves 1. Taking 2 again is refused outright rather than cut to what is
    // left. Taking 0 is refused, taking 1 leaves 0, and one more is refused instead of wrapping
    // below zero.
    for (const Step& step : std::vector<Step>{{2, true, 1}, {2, false, 1}, {0, false, 1}, {1, true, 0}, {1, false, 0}}) {
        EXPECT_EQ(s.iap->Consume("gem", step.consume), step.ok) << step.consume;
        ASSERT_EQ(s.iap->GetEntitlements().size(), 1u) << "a quantity of 0 stays listed";
        EXPECT_EQ(s.iap->GetEntitlements()[0].quantity, step.left);
    }
    // Ownership needs a quantity above 0, so HasEntitlement and the list can disagree about a
    // product.
    EXPECT_FALSE(s.iap->HasEntitlement("gem"));
    EXPECT_FALSE(s.iap->Consume("unknown", 1));
    EXPECT_EQ(Json::parse(FileText(s.Path()))["entitlements"][0]["quantity"], 0) << "and stays in the document";
}

TEST(LocalIap, UndefinedProductsWriteNothing) {
    Store s;
    s.identity.SignIn("alice", "Alice");
    EXPECT_FALSE(s.iap->Purchase("cape"));
    EXPECT_FALSE(s.iap->Purchase(""));
    // The product is checked before anything is written, so a refusal leaves no document.
    EXPECT_FALSE(PathExists(s.Path()));
}

TEST(LocalIap, DocumentKeepsTheCounterAcrossRestartsPerUser) {
    Store s;
    FixedStoreClock clock(1700000000);
    s.identity.SignIn("alice", "Alice");
    ASSERT_TRUE(s.iap->Purchase("sword"));
    ASSERT_TRUE(s.iap->Purchase("gem"));
    // nextTxIndex is the number the next purchase will use: tx-1 and tx-2 are spent, so it holds
    // 3.
    EXPECT_EQ(FileText(s.Path()), R"({
  "entitlements": [
    {
      "lastPurchasedAt": 1700000000,
      "productId": "gem",
      "quantity": 1
    },
    {
      "lastPurchasedAt": 1700000000,
      "productId": "sword",
      "quantity": 1
    }
  ],
  "nextTxIndex": 3,
  "type": "onlineIap",
  "uid": "alice",
  "version": 1
})");
    // Alice stays signed in, as identity is not rebuilt, so the next purchase must first load her
    // counter from the file.
    s.Restart();
    EXPECT_EQ(s.iap->Purchase("gem")->transactionId, "tx-3");
    EXPECT_TRUE(s.iap->HasEntitlement("sword"));
    s.identity.SignIn("bob", "Bob");
    EXPECT_EQ(s.iap->Purchase("gem")->transactionId, "tx-1") << "each user counts their own";
    EXPECT_FALSE(s.iap->HasEntitlement("sword"));
}

// Each case plants a document, then compares what was loaded, whether a warning was logged and
// which transaction number comes next.
TEST(LocalIap, DocumentReadingRules) {
    struct Case {
        const char* name;
        const char* document;
        std::vector<Entitlement> entitlements;
        // The loaded counter is observed through the id of the next purchase.
        const char* nextTx;
        bool warns;
    };
    // A missing quantity reads as 0 and stays listed. A counter stored as text stops the reading
    // before the entitlements, so the list is empty. 4294967296 is one more than uint32_t can
    // hold, so that element fails after "a" was kept. An object in place of the array is ignored
    // without a warning.
    const std::vector<Case> cases = {
        {"no quantity", R"({"type": "onlineIap", "entitlements": [{"productId": "gem"}]})", {{"gem", 0, 0}}, "tx-1", false},
        {"later wins", R"({"type": "onlineIap", "nextTxIndex": 4, "entitlements": [{"productId": "gem", "quantity": 5},
            {"productId": "gem", "quantity": 2}, {"productId": "", "quantity": 9}]})",
         {{"gem", 2, 0}}, "tx-4", false},
        {"counter a string", R"({"type": "onlineIap", "nextTxIndex": "3", "entitlements": [{"productId": "gem", "quantity": 5}]})",
         {}, "tx-1", true},
        {"quantity too large", R"({"type": "onlineIap", "entitlements": [{"productId": "a", "quantity": 1},
            {"productId": "gem", "quantity": 4294967296}]})",
         {{"a", 1, 0}}, "tx-1", true},
        {"entitlements an object", R"({"type": "onlineIap", "entitlements": {"productId": "gem"}})", {}, "tx-1", false},
    };
    for (const Case& c : cases) {
        Store s;
        nyra::test::WriteTextFile(s.Path(), c.document);
        LogCapture capture;
        s.identity.SignIn("alice", "Alice");
        EXPECT_EQ(s.iap->GetEntitlements(), c.entitlements) << c.name;
        EXPECT_EQ(capture.Count("[Core] LocalStubIapService::EnsureLoaded: parse '" + s.Path() + "' failed: "), c.warns ? 1u : 0u)
            << c.name;
        // "x" is in none of the documents and can be bought again and again, so this purchase goes
        // through and shows the counter. It comes last because it changes the entitlements
        // compared above.
        s.iap->DefineProduct({"x", "", "", "", ProductType::Consumable});
        EXPECT_EQ(s.iap->Purchase("x")->transactionId, c.nextTx) << c.name;
    }
}

TEST(LocalIap, ReloadReadsAgainOnlyAfterAChangeOfUser) {
    Store s;
    s.identity.SignIn("alice", "Alice");
    // Loads alice while she has no document, so the file planted next is news to the service.
    s.iap->Reload();
    nyra::test::WriteTextFile(s.Path(), R"({"type": "onlineIap", "entitlements": [{"productId": "gem", "quantity": 3}]})");
    s.iap->Reload();
    EXPECT_FALSE(s.iap->HasEntitlement("gem")) << "the same user: nothing read";
    s.identity.SignOut();
    // Called while nobody is signed in, so the service registers that alice is gone. Her next
    // sign-in then counts as a change of user, and the file is read.
    s.iap->Reload();
    s.identity.SignIn("alice", "Alice");
    s.iap->Reload();
    EXPECT_TRUE(s.iap->HasEntitlement("gem"));
}
