/*
 * Checks purchases and consumption against a local product map before asking the server, so
 * DefineProduct has to come first. An undefined product or a missing token ends either call
 * without an exchange. Entitlements are not filtered by that map.
 */
#include "online/private/http/HttpIapService.h"

#include "online/private/http/HttpOnlineProviderImpl.h"
#include "online/private/http/HttpReplyReader.h"

namespace nyra::online::http {

void HttpIapService::DefineProduct(const ProductDefinition& definition) {
    if (definition.productId.empty()) return;
    // Defining a productId again replaces its entry, type included.
    m_Products[definition.productId] = definition;
}

std::vector<ProductDefinition> HttpIapService::GetProducts() {
    std::vector<ProductDefinition> out;
    out.reserve(m_Products.size());
    for (const auto& [id, product] : m_Products) out.push_back(product);
    return out;
}

std::optional<PurchaseResult> HttpIapService::Purchase(std::string_view productId) {
    const auto it = m_Products.find(productId);
    if (it == m_Products.end() || !m_Impl->HasToken()) return std::nullopt;
    // The type comes from the local definition; anything but Consumable goes as "durable".
    const char* type = it->second.type == ProductType::Consumable ? "consumable" : "durable";
    std::optional<PurchaseResult> purchase =
        m_Impl->PostAndRead("/iap/purchase", {{"productId", productId}, {"type", type}}, ReadPurchaseReply);
    // The result carries the id asked for, whatever the reader put there.
    if (purchase) purchase->productId = std::string(productId);
    return purchase;
}

std::vector<Entitlement> HttpIapService::GetEntitlements() {
    if (!m_Impl->HasToken()) return {};
    return m_Impl->GetAndRead("/iap/entitlements", ReadEntitlementsReply).value_or(std::vector<Entitlement>{});
}

bool HttpIapService::HasEntitlement(std::string_view productId) {
    for (const Entitlement& entitlement : GetEntitlements()) {
        // An entry with quantity 0 does not count as owned.
        if (entitlement.productId == productId && entitlement.quantity != 0) return true;
    }
    return false;
}

bool HttpIapService::Consume(std::string_view productId, uint32_t quantity) {
    const auto it = m_Products.find(productId);
    // Only products defined as consumable pass; the quantity is then sent unchanged, 0 included.
    if (it == m_Products.end() || it->second.type != ProductType::Consumable || !m_Impl->HasToken()) return false;
    return m_Impl->PostJson("/iap/consume", {{"productId", productId}, {"quantity", quantity}}).has_value();
}

} // namespace nyra::online::http
