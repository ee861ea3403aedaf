// The CPU halves of runtime virtual texturing: decoding the terrain's feedback texels into page
// requests, the page-table entry of a resident page, and the atlas size the renderer accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "rhi/private/renderer/terrain/VirtualTextureSystem.h"

namespace nyra::rhi {

inline constexpr uint32_t kRVTPageTableDim = 256;
inline constexpr uint32_t kRVTPageSize = 128;
inline constexpr size_t kRVTMaxRequestsPerFrame = 1024;
// Mip m of the virtual texture has (256 >> m)^2 pages, each covering 2^m x 2^m pages of mip 0;
// mip 8 is one page over the whole landscape. The terrain asks for the mip its pixels need.
inline constexpr uint32_t kRVTMipCount = 9;

// Feedback texel: x in bits 0-7, y in 8-15, id in 16-19, mip in 20-23, bits 24-31 non-zero when
// the texel carries a request. Returns the distinct requests in scan order, at most 1024; texels
// without a request are skipped.
std::vector<RVTPageRequest> DecodeRVTFeedback(const uint32_t* texels, size_t count);

// RGBA8 little-endian: slot column in R, slot row in G, mip in B, 255 in A. 0 = not resident.
uint32_t RVTPageTableEntry(uint32_t slot, uint32_t slotsPerRow, uint32_t mip);

// Rounds down to a multiple of the page size; values below 512 become 512.
uint32_t ClampRVTAtlasSize(uint32_t size);

// The CPU page table and the page cache behind it. Pages come from the decoded feedback of a frame
// or from a forced request; each batch is stamped from a frame counter that only grows, so the
// least recently used page is evicted first even once the cache is full. The table has one entry
// per page of mip 0 and names the finest resident page of any mip that covers it (the entry's
// mip says which); when a page is evicted, the entries that named it fall back to its finest
// resident ancestor, or to 0, so the terrain never samples another page's texels. `fill`
// (optional) does the GPU half of making a page resident. Main thread only.
class RVTResidency {
public:
    using Fill = std::function<void(const RVTPageRequest&, uint32_t slot)>;

    // atlasSize goes through ClampRVTAtlasSize; the page table starts all zero and dirty.
    void Initialize(uint32_t atlasSize, Fill fill = {});
    void Shutdown();
    // The GPU half of making a page resident; empty leaves only the CPU table.
    void SetFill(Fill fill) { m_Fill = std::move(fill); }
    // One batch from a feedback read-back: no cache call when no texel carries a request.
    void ProcessFeedback(const uint32_t* texels, size_t count);
    void Request(const RVTPageRequest& request);
    // Drops every page and zeroes the table.
    void Invalidate();

    uint32_t AtlasSize() const { return m_AtlasSize; }
    uint32_t SlotsPerRow() const { return m_AtlasSize / kRVTPageSize; }
    bool IsReady() const { return m_Ready; }

    VirtualTextureSystem cache;
    std::vector<uint32_t> pageTable; // y * 256 + x
    bool pageTableDirty = true;

private:
    void RunBatch(const std::vector<RVTPageRequest>& requests);
    // The entries of the mip-0 pages under `page`: `entry` where `replace` says so.
    template <typename Replace>
    void ForEachCoveredEntry(const RVTPageRequest& page, Replace&& replace);

    Fill m_Fill;
    uint64_t m_Batch = 0;
    uint32_t m_AtlasSize = 4096;
    bool m_Ready = false;
};

} // namespace nyra::rhi
