/*
 * Stores each slot as a data file and a meta document in the signed-in user's folder. Upload
 * writes both, Download reads only the data, and List and GetInfo read only the meta document.
 * Every operation asks the identity service for the uid again, so a change of user takes effect at
 * the next call with nothing to reload. Slot names become file names through SafeFileName, and the
 * meta document keeps the original spelling.
 */
#include "online/private/local/LocalStubCloudSaveService.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/Files.h"
#include "core/Log.h"
#include "core/Sha256.h"
#include "online/private/local/LocalStore.h"

namespace nyra::online::local {
namespace {
constexpr const char* kType = "cloudSaveSlot";
constexpr std::string_view kMetaSuffix = ".meta.json";

// Reads a meta document's members; false when a member has the wrong type.
bool ReadMeta(const Json& doc, CloudSaveInfo& info, std::string& error) {
    // Missing members take defaults, and only a wrong type or range fails. `info` may then be
    // partly filled, so both callers discard it on false.
    DocumentReader reader;
    info.name = reader.String(doc, "name");
    info.timestamp = reader.Unsigned(doc, "timestamp", 0);
    info.sizeBytes = reader.Unsigned(doc, "sizeBytes", 0);
    info.contentHash = reader.String(doc, "contentHash");
    error = reader.Error();
    return !reader.Failed();
}

bool RemoveFile(const std::string& path) {
    std::error_code ec;
    // remove returns false without an error for a file that does not exist, so true means that
    // something was really deleted.
    return std::filesystem::remove(path, ec) && !ec;
}
} // namespace

LocalStubCloudSaveService::LocalStubCloudSaveService(std::string storeRoot, IdentityService* identity)
    : m_StoreRoot(std::move(storeRoot)), m_Identity(identity) {}

std::string LocalStubCloudSaveService::UserFolder(std::string_view uid) const {
    return m_StoreRoot + "/cloud/" + SafeFileName(uid);
}

std::string LocalStubCloudSaveService::UserUid() {
    return m_Identity && m_Identity->IsSignedIn() ? m_Identity->GetLocalUser().uid : std::string();
}

bool LocalStubCloudSaveService::Upload(std::string_view slot, const std::vector<uint8_t>& data) {
    const std::string uid = UserUid();
    if (uid.empty() || slot.empty()) return false;
    const std::string folder = UserFolder(uid);
    std::string error;
    if (!CreateFolder(folder, error)) {
        LogCore.Error("LocalStubCloudSaveService::Upload: mkdir failed for '{}': {}", folder, error);
        return false;
    }
    // Slot "save 1" becomes "save_1.bin" and "save_1.meta.json", while the meta document's name
    // stays "save 1".
    const std::string base = folder + "/" + SafeFileName(slot);
    const std::string binPath = base + ".bin";
    const std::string metaPath = base + std::string(kMetaSuffix);
    // The data goes first because List finds slots by their meta document: a new slot is not
    // listed until its bytes are in place. Empty data is valid and gives an empty file.
    if (!core::WriteFileAtomic(binPath, std::span<const char>(reinterpret_cast<const char*>(data.data()), data.size()))) {
        LogCore.Error("LocalStubCloudSaveService::Upload: open bin '{}' failed", binPath);
        return false;
    }
    Json doc = MakeEnvelope(kType);
    doc["name"] = std::string(slot);
    doc["timestamp"] = NowSeconds();
    doc["sizeBytes"] = static_cast<uint64_t>(data.size());
    // Size and hash are taken from the caller's bytes, not from the file read back.
    doc["contentHash"] = core::DigestToHex(core::HashSha256(data.data(), data.size()));
    if (!core::WriteFileAtomic(metaPath, DocumentText(doc))) {
        LogCore.Error("LocalStubCloudSaveService::Upload: open meta '{}' failed", metaPath);
        return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> LocalStubCloudSaveService::Download(std::string_view slot) {
    const std::string uid = UserUid();
    if (uid.empty() || slot.empty()) return std::nullopt;
    return core::ReadWholeFileBytes(UserFolder(uid) + "/" + SafeFileName(slot) + ".bin");
}

std::vector<CloudSaveInfo> LocalStubCloudSaveService::List() {
    const std::string uid = UserUid();
    if (uid.empty()) return {};
    std::vector<CloudSaveInfo> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(UserFolder(uid), ec);
    // The folder first appears with a user's first upload, so failing to open it simply means an
    // empty list.
    if (ec) return out;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // A separate error code keeps one unreadable entry from disturbing the iteration's own;
        // such an entry is not a regular file and is skipped.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = it->path().filename().string();
        // The length test also drops a file called just ".meta.json", which has no slot part. Data
        // files fail the suffix test.
        if (name.size() <= kMetaSuffix.size() || !name.ends_with(kMetaSuffix)) continue;
        const std::string path = it->path().string();
        const std::optional<Json> document = ReadStoreDocumentOrWarn(path, kType, "LocalStubCloudSaveService::List");
        if (!document) continue;
        CloudSaveInfo info;
        std::string error;
        if (!ReadMeta(*document, info, error)) {
            // A broken meta document costs only its own slot; the listing goes on with the next
            // file.
            WarnParseFailed("LocalStubCloudSaveService::List", path, error);
            continue;
        }
        // The name has to come from the document, as the file name may have lost characters, so an
        // entry without one cannot be reported.
        if (!info.name.empty()) out.push_back(std::move(info));
    }
    // Directory order is unspecified, hence the sort.
    std::stable_sort(out.begin(), out.end(), [](const CloudSaveInfo& a, const CloudSaveInfo& b) { return a.name < b.name; });
    return out;
}

std::optional<CloudSaveInfo> LocalStubCloudSaveService::GetInfo(std::string_view slot) {
    const std::string uid = UserUid();
    if (uid.empty() || slot.empty()) return std::nullopt;
    // Uses the reader that does not log, so a broken meta document looks the same as a missing one
    // here; List is where it gets a warning. Unlike List, an empty stored name is passed on.
    const StoreDocument document = ReadStoreDocument(UserFolder(uid) + "/" + SafeFileName(slot) + std::string(kMetaSuffix), kType);
    if (document.status != ReadStatus::Parsed) return std::nullopt;
    CloudSaveInfo info;
    std::string error;
    if (!ReadMeta(document.json, info, error)) return std::nullopt;
    return info;
}

bool LocalStubCloudSaveService::Delete(std::string_view slot) {
    const std::string uid = UserUid();
    if (uid.empty() || slot.empty()) return false;
    const std::string base = UserFolder(uid) + "/" + SafeFileName(slot);
    // Both removals run as separate statements; joined directly by ||, a successful first one
    // would skip the second and leave the meta document to be listed.
    const bool bin = RemoveFile(base + ".bin");
    const bool meta = RemoveFile(base + std::string(kMetaSuffix));
    return bin || meta;
}

} // namespace nyra::online::local
