/*
 * Grants purchases from an in-memory catalogue and mirrors the signed-in user's entitlements to a
 * JSON document. The calls that use entitlements first go through EnsureLoaded, which compares the
 * identity's current uid with m_LoadedUid and swaps the cached entitlements and counter when they
 * differ. An empty m_LoadedUid therefore means that nobody is signed in, and Purchase and Consume
 * test it before they change anything. Changes are made in memory first and then written whole by
 * SaveToDisk, whose result is not passed on to the caller.
 */
#include "online/private/local/LocalStubIapService.h"

#include <algorithm>

#include "online/private/local/LocalStore.h"

namespace nyra::online::local {
namespace {
constexpr const char* kType = "onlineIap";
}

LocalStubIapService::LocalStubIapService(std::string storeRoot, IdentityService* identity)
    : m_StoreRoot(std::move(storeRoot)), m_Identity(identity) {}

std::string LocalStubIapService::DocumentPath(std::string_view uid) const {
    return m_StoreRoot + "/iap/" + SafeFileName(uid) + ".json";
}

void LocalStubIapService::DefineProduct(const ProductDefinition& definition) {
    if (definition.productId.empty()) return;
    // A second definition of the same productId replaces the first; entitlements already granted
    // are not touched.
    m_Products.insert_or_assign(definition.productId, definition);
}

std::vector<ProductDefinition> LocalStubIapService::GetProducts() {
    std::vector<ProductDefinition> out;
    out.reserve(m_Products.size());
    for (const auto& [id, product] : m_Products) out.push_back(product);
    return out;
}

std::optional<PurchaseResult> LocalStubIapService::Purchase(std::string_view productId) {
    EnsureLoaded();
    if (m_LoadedUid.empty() || productId.empty()) return std::nullopt;
    const auto product = m_Products.find(productId);
    if (product == m_Products.end()) return std::nullopt;
    const bool durable = product->second.type == ProductType::Durable;
    const auto owned = m_Entitlements.find(std::string(productId));
    // A Durable entry stored with quantity 0 does not count as owned and can be bought again.
    if (durable && owned != m_Entitlements.end() && owned->second.quantity != 0) return std::nullopt;

    // Taken only after every refusal above. With m_NextTxIndex at 7 the purchase becomes "tx-7"
    // and 8 is what gets saved.
    const uint64_t index = m_NextTxIndex++;
    const uint64_t now = NowSeconds();
    Entitlement& entitlement = m_Entitlements[std::string(productId)];
    entitlement.productId = std::string(productId);
    entitlement.lastPurchasedAt = now;
    // A Consumable stops at UINT32_MAX instead of wrapping to 0; such a purchase still succeeds,
    // uses an index and updates lastPurchasedAt.
    if (durable) entitlement.quantity = 1;
    else if (entitlement.quantity < UINT32_MAX) ++entitlement.quantity;
    SaveToDisk();
    return PurchaseResult{"tx-" + std::to_string(index), std::string(productId), now};
}

std::vector<Entitlement> LocalStubIapService::SortedEntitlements() const {
    std::vector<Entitlement> out;
    out.reserve(m_Entitlements.size());
    for (const auto& [id, entitlement] : m_Entitlements) out.push_back(entitlement);
    // The unordered_map gives no dependable order, so the sort is what makes the returned list and
    // the written document repeatable.
    std::sort(out.begin(), out.end(), [](const Entitlement& a, const Entitlement& b) { return a.productId < b.productId; });
    return out;
}

std::vector<Entitlement> LocalStubIapService::GetEntitlements() {
    EnsureLoaded();
    return SortedEntitlements();
}

bool LocalStubIapService::HasEntitlement(std::string_view productId) {
    EnsureLoaded();
    const auto it = m_Entitlements.find(std::string(productId));
    return it != m_Entitlements.end() && it->second.quantity != 0;
}

bool LocalStubIapService::Consume(std::string_view productId, uint32_t quantity) {
    EnsureLoaded();
    if (m_LoadedUid.empty() || quantity == 0) return false;
    const auto product = m_Products.find(productId);
    // The type comes from the catalogue, not from the document, so a stored entitlement can be
    // consumed only once its product has been defined in this run.
    if (product == m_Products.end() || product->second.type != ProductType::Consumable) return false;
    const auto it = m_Entitlements.find(std::string(productId));
    // All or nothing: consuming 5 of 3 is refused and leaves 3.
    if (it == m_Entitlements.end() || it->second.quantity < quantity) return false;
    it->second.quantity -= quantity;
    SaveToDisk();
    return true;
}

void LocalStubIapService::Reload() { EnsureLoaded(); }

void LocalStubIapService::EnsureLoaded() {
    const std::string uid = m_Identity && m_Identity->IsSignedIn() ? m_Identity->GetLocalUser().uid : std::string();
    if (uid == m_LoadedUid) return;
    // Set before the reading, so a document that yields nothing is not tried again on every call;
    // the user then has no entitlements and starts at index 1.
    m_LoadedUid = uid;
    m_Entitlements.clear();
    m_NextTxIndex = 1;
    if (uid.empty()) return;

    const std::string path = DocumentPath(uid);
    const std::optional<Json> document = ReadStoreDocumentOrWarn(path, kType, "LocalStubIapService::EnsureLoaded");
    if (!document) return;
    DocumentReader reader;
    // The counter first: a broken counter leaves every entitlement unread.
    const uint64_t next = reader.Unsigned(*document, "nextTxIndex", 1);
    if (!reader.Failed()) {
        m_NextTxIndex = next;
        if (const Json* entitlements = ArrayMember(*document, "entitlements")) {
            for (const Json& element : *entitlements) {
                if (!reader.IsObject(element, "entitlements")) break;
                Entitlement entitlement{reader.String(element, "productId"), reader.Unsigned32(element, "quantity", 0),
                                        reader.Unsigned(element, "lastPurchasedAt", 0)};
                // Entitlements read before a broken one stay loaded; the rest are skipped.
                if (reader.Failed()) break;
                if (entitlement.productId.empty()) continue;
                // The key needs a string of its own because the entitlement that holds productId
                // is moved in the same call. For a repeated productId the later element wins.
                std::string id = entitlement.productId;
                m_Entitlements.insert_or_assign(std::move(id), std::move(entitlement));
            }
        }
    }
    if (reader.Failed()) WarnParseFailed("LocalStubIapService::EnsureLoaded", path, reader.Error());
}

bool LocalStubIapService::SaveToDisk() {
    if (m_LoadedUid.empty()) return false;
    Json entitlements = Json::array();
    for (const Entitlement& e : SortedEntitlements()) {
        entitlements.push_back({{"productId", e.productId}, {"quantity", e.quantity}, {"lastPurchasedAt", e.lastPurchasedAt}});
    }
    Json doc = MakeEnvelope(kType);
    doc["uid"] = m_LoadedUid;
    doc["nextTxIndex"] = m_NextTxIndex;
    doc["entitlements"] = std::move(entitlements);
    return SaveStoreDocument(DocumentPath(m_LoadedUid), doc, "LocalStubIapService::SaveToDisk", MkdirMessage::PerUser);
}

} // namespace nyra::online::local
