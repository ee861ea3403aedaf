/*
 * Moves save slots as raw bytes and reads their listings as JSON, all through the shared m_Impl.
 * Each method returns without an exchange when no token is held, and a failure comes back as
 * false, nullopt or an empty list. Upload and Download inspect the HttpResult themselves; the
 * other methods leave that to m_Impl's helpers.
 */
#include "online/private/http/HttpCloudSaveService.h"

#include <string>

#include "core/Sha256.h"
#include "online/private/http/HttpOnlineProviderImpl.h"
#include "online/private/http/HttpReplyReader.h"

namespace nyra::online::http {
namespace {
// Encoding keeps a slot name to one path segment, so a suffix such as "/info" stays separate.
std::string SlotPath(std::string_view slot) { return "/cloud/" + EncodePathSegment(slot); }
} // namespace

bool HttpCloudSaveService::Upload(std::string_view slot, const std::vector<uint8_t>& data) {
    if (slot.empty() || !m_Impl->HasToken()) return false;
    // Hashed over exactly the bytes that form the request body.
    const std::string hash = core::DigestToHex(core::HashSha256(data.data(), data.size()));
    const std::string path = SlotPath(slot);
    // Through Request, so that a 401 renews the token and repeats the upload once.
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    const HttpResult result = m_Impl->Request("PUT", path, bytes, "application/octet-stream", hash);
    const bool stored = ReadJsonReply(result).has_value();
    // A 2xx status alone does not count as stored. Only that case is logged here; no response or
    // another status just returns false.
    if (!stored && result.responded && result.status >= 200 && result.status <= 299) {
        m_Impl->LogMalformed("PUT", path, "not a JSON object or array");
    }
    return stored;
}

std::optional<std::vector<uint8_t>> HttpCloudSaveService::Download(std::string_view slot) {
    if (!m_Impl->HasToken()) return std::nullopt;
    const HttpResult result = m_Impl->Request("GET", SlotPath(slot), {}, "application/json", {});
    // The body is the slot, whatever its content type; no other 2xx status carries it whole.
    if (!result.responded || result.status != 200) return std::nullopt;
    // An empty body gives an empty vector, which callers can tell from nullopt.
    return std::vector<uint8_t>(result.body.begin(), result.body.end());
}

std::vector<CloudSaveInfo> HttpCloudSaveService::List() {
    if (!m_Impl->HasToken()) return {};
    return m_Impl->GetAndRead("/cloud", ReadCloudSlotsReply).value_or(std::vector<CloudSaveInfo>{});
}

std::optional<CloudSaveInfo> HttpCloudSaveService::GetInfo(std::string_view slot) {
    if (!m_Impl->HasToken()) return std::nullopt;
    return m_Impl->GetAndRead(SlotPath(slot) + "/info", ReadCloudInfoReply);
}

bool HttpCloudSaveService::Delete(std::string_view slot) {
    if (!m_Impl->HasToken()) return false;
    return m_Impl->DeleteJson(SlotPath(slot));
}

} // namespace nyra::online::http
