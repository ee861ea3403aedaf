// The HTTP provider's cloud-save facet: slots are blobs under "/cloud/<slot>"; an upload
// carries the SHA-256 of its bytes in "X-Nyra-Content-Hash".
#pragma once

#include "online/HttpOnlineProvider.h"
#include "online/OnlineServices.h"

namespace nyra::online::http {

class HttpCloudSaveService final : public CloudSaveService {
public:
    explicit HttpCloudSaveService(HttpOnlineProvider::Impl* impl) : m_Impl(impl) {}

    bool Upload(std::string_view slot, const std::vector<uint8_t>& data) override;
    // The body of a 200 reply, unchecked; any other status fails.
    std::optional<std::vector<uint8_t>> Download(std::string_view slot) override;
    std::vector<CloudSaveInfo> List() override;
    std::optional<CloudSaveInfo> GetInfo(std::string_view slot) override;
    bool Delete(std::string_view slot) override;

private:
    HttpOnlineProvider::Impl* m_Impl;
};

} // namespace nyra::online::http
