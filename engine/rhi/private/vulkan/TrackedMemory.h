// Tracked device memory: every vkAllocateMemory and vkFreeMemory of the engine goes through
// these two functions, which keep live allocations and per-call-site totals under one
// process-wide mutex (reported by r.gpumem). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace nyra::rhi::vulkan {

// Returns vkAllocateMemory's result unchanged; records the allocation only on success.
// file and line name the calling site (use NYRA_TRACKED_ALLOCATE).
VkResult TrackedAllocateMemory(VkDevice device, const VkMemoryAllocateInfo* info, VkDeviceMemory* memory,
                               const char* file, int32_t line);
// Erases the record (when there is one) and frees; a null handle is only passed on.
void TrackedFreeMemory(VkDevice device, VkDeviceMemory memory);

#define NYRA_TRACKED_ALLOCATE(device, info, memory) \
    ::nyra::rhi::vulkan::TrackedAllocateMemory((device), (info), (memory), __FILE__, __LINE__)

// "file.cpp:123": the text after the last slash or backslash, a colon and the line.
std::string MakeGpuMemorySiteKey(const char* file, int32_t line);

struct GpuMemorySiteSnapshot {
    std::string site;
    uint64_t bytes = 0;
    uint32_t count = 0;
};

struct GpuMemorySnapshot {
    uint64_t totalBytes = 0;
    size_t allocationCount = 0;
    std::vector<GpuMemorySiteSnapshot> sites;  // sites with live allocations, largest first
};

// Copies the tables under the lock and sorts after releasing it.
GpuMemorySnapshot SnapshotGpuMemory();

// The r.gpumem reply: a header with the totals, then at most maxSites lines (below 1 counts
// as 1) of the largest sites with live allocations.
std::string FormatGpuMemoryReport(int maxSites);

// Live bytes and allocation count of one site key (0, 0 when unknown).
GpuMemorySiteSnapshot GetGpuMemorySite(const std::string& site);

} // namespace nyra::rhi::vulkan
