// The HTTP provider's purchase facet: the catalogue is kept here in memory and decides which
// products may be bought or consumed; ownership comes from the server and is not cached.
#pragma once

#include <map>
#include <string>

#include "online/HttpOnlineProvider.h"
#include "online/OnlineServices.h"

namespace nyra::online::http {

class HttpIapService final : public IapService {
public:
    explicit HttpIapService(HttpOnlineProvider::Impl* impl) : m_Impl(impl) {}

    // DefineProduct and GetProducts are not guarded: call them from one thread.
    void DefineProduct(const ProductDefinition& definition) override;
    std::vector<ProductDefinition> GetProducts() override;
    std::optional<PurchaseResult> Purchase(std::string_view productId) override;
    std::vector<Entitlement> GetEntitlements() override;
    // One full entitlements exchange per call.
    bool HasEntitlement(std::string_view productId) override;
    bool Consume(std::string_view productId, uint32_t quantity) override;
    // Nothing to do: no purchase state is kept.
    void Reload() override {}

private:
    HttpOnlineProvider::Impl* m_Impl;
    std::map<std::string, ProductDefinition, std::less<>> m_Products;
};

} // namespace nyra::online::http
