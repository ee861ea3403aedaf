// The local store's in-app purchase facet: every purchase of a product the game defined is
// granted at once. The catalogue lives in memory; each user's entitlements and transaction
// counter live in iap/UID.json, read when the signed-in user changes and rewritten after every
// granted purchase or consume.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "online/OnlineServices.h"

namespace nyra::online::local {

class LocalStubIapService final : public IapService {
public:
    // `identity` may be null; it must outlive this facet.
    LocalStubIapService(std::string storeRoot, IdentityService* identity);

    void DefineProduct(const ProductDefinition& definition) override;
    std::vector<ProductDefinition> GetProducts() override;
    // Transaction ids are "tx-" and the user's next index. A Durable product already owned is
    // refused without using an index; a Consumable one adds 1 to the quantity.
    std::optional<PurchaseResult> Purchase(std::string_view productId) override;
    // Ascending productId, quantities of 0 included.
    std::vector<Entitlement> GetEntitlements() override;
    bool HasEntitlement(std::string_view productId) override;
    // An entitlement that reaches 0 stays stored with quantity 0.
    bool Consume(std::string_view productId, uint32_t quantity) override;
    // Reads the document again only when the signed-in user changed since the last read.
    void Reload() override;

    std::string DocumentPath(std::string_view uid) const;

private:
    void EnsureLoaded();
    bool SaveToDisk();
    std::vector<Entitlement> SortedEntitlements() const;

    std::string m_StoreRoot;
    IdentityService* m_Identity;
    std::map<std::string, ProductDefinition, std::less<>> m_Products;
    std::string m_LoadedUid;
    std::unordered_map<std::string, Entitlement> m_Entitlements;
    uint64_t m_NextTxIndex = 1;
};

} // namespace nyra::online::local
