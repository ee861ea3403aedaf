// The local store's cloud-save facet: named slots of opaque bytes per user, each kept as
// cloud/UID/SLOT.bin (the bytes exactly) beside cloud/UID/SLOT.meta.json (name, time, size and
// SHA-256 content hash). Nothing is kept in memory; every operation works on the signed-in
// user's folder, and fails while nobody is signed in.
#pragma once

#include <string>

#include "online/OnlineServices.h"

namespace nyra::online::local {

class LocalStubCloudSaveService final : public CloudSaveService {
public:
    // `identity` may be null; it must outlive this facet.
    LocalStubCloudSaveService(std::string storeRoot, IdentityService* identity);

    // Replaces the data file, then the meta document, each atomically: a crash leaves either
    // the old or the new bytes, never a part. False (with one error line) when the folder or
    // either file cannot be written; a failed meta write leaves the new data file in place.
    bool Upload(std::string_view slot, const std::vector<uint8_t>& data) override;
    // The data file's bytes (at most 256 MiB); the content hash is not checked.
    std::optional<std::vector<uint8_t>> Download(std::string_view slot) override;
    // Every slot with a readable meta document, by name (the "name" member) in byte order.
    std::vector<CloudSaveInfo> List() override;
    std::optional<CloudSaveInfo> GetInfo(std::string_view slot) override;
    // True when the data file or the meta document was removed.
    bool Delete(std::string_view slot) override;

    // cloud/<SafeFileName(uid)> under the store root.
    std::string UserFolder(std::string_view uid) const;

private:
    std::string UserUid();

    std::string m_StoreRoot;
    IdentityService* m_Identity;
};

} // namespace nyra::online::local
