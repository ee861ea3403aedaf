/*
 * Wraps Vulkan's memory allocation and free calls with bookkeeping: one map from live handle to
 * size and call site, and one from call site to running totals. Allocation adds to both and to the
 * global total, and freeing uses the handle's record to take the same amounts back. The report and
 * query functions read these tables under the same mutex.
 */
#include "rhi/private/vulkan/TrackedMemory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

namespace nyra::rhi::vulkan {

namespace {
// Remembers what to subtract on free, since vkFreeMemory is given only the handle.
struct GpuMemoryAllocation {
    uint64_t size = 0;
    std::string site;
};
struct GpuMemorySiteStat {
    uint64_t bytes = 0;
    uint32_t count = 0;
};
struct GpuMemoryTracker {
    std::mutex GpuMemoryMutex;
    std::unordered_map<VkDeviceMemory, GpuMemoryAllocation> GpuMemoryAllocations;
    std::unordered_map<std::string, GpuMemorySiteStat> GpuMemorySiteStats;
    uint64_t GpuMemoryTotalBytes = 0;
};

// Never destroyed: allocations may be freed from static destructors after main returns.
GpuMemoryTracker& Tracker() {
    static auto* tracker = new GpuMemoryTracker();
    return *tracker;
}
} // namespace

std::string MakeGpuMemorySiteKey(const char* file, int32_t line) {
    const char* name = file ? file : "";
    for (const char* p = name; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return std::string(name) + ":" + std::to_string(line);
}

VkResult TrackedAllocateMemory(VkDevice device, const VkMemoryAllocateInfo* info, VkDeviceMemory* memory,
                               const char* file, int32_t line) {
    const VkResult result = vkAllocateMemory(device, info, nullptr, memory);
    if (result != VK_SUCCESS || memory == nullptr || *memory == VK_NULL_HANDLE || info == nullptr) return result;
    std::string key = MakeGpuMemorySiteKey(file, line);
    GpuMemoryTracker& t = Tracker();
    // The Vulkan call above runs outside the lock, so a slow allocation does not hold up other
    // threads' bookkeeping.
    std::lock_guard lock(t.GpuMemoryMutex);
    GpuMemorySiteStat& site = t.GpuMemorySiteStats[key];
    site.bytes += info->allocationSize;
    site.count += 1;
    t.GpuMemoryTotalBytes += info->allocationSize;
    t.GpuMemoryAllocations[*memory] = GpuMemoryAllocation{info->allocationSize, std::move(key)};
    return result;
}

void TrackedFreeMemory(VkDevice device, VkDeviceMemory memory) {
    if (memory != VK_NULL_HANDLE) {
        GpuMemoryTracker& t = Tracker();
        std::lock_guard lock(t.GpuMemoryMutex);
        // The record goes before vkFreeMemory runs. Once the handle is freed, another thread's
        // allocation may receive the same value, and erasing afterwards would remove that new
        // record.
        auto it = t.GpuMemoryAllocations.find(memory);
        if (it != t.GpuMemoryAllocations.end()) {
            GpuMemorySiteStat& site = t.GpuMemorySiteStats[it->second.site];
            site.bytes -= it->second.size;
            // The site's entry stays in the map at count 0, which is why the snapshot filters on
            // the count.
            site.count -= 1;
            t.GpuMemoryTotalBytes -= it->second.size;
            t.GpuMemoryAllocations.erase(it);
        }
    }
    vkFreeMemory(device, memory, nullptr);
}

GpuMemorySnapshot SnapshotGpuMemory() {
    GpuMemorySnapshot snapshot;
    {
        GpuMemoryTracker& t = Tracker();
        std::lock_guard lock(t.GpuMemoryMutex);
        for (const auto& [key, stat] : t.GpuMemorySiteStats) {
            if (stat.count != 0) snapshot.sites.push_back({key, stat.bytes, stat.count});
        }
        snapshot.totalBytes = t.GpuMemoryTotalBytes;
        snapshot.allocationCount = t.GpuMemoryAllocations.size();
    }
    std::sort(snapshot.sites.begin(), snapshot.sites.end(),
              [](const GpuMemorySiteSnapshot& a, const GpuMemorySiteSnapshot& b) {
                  // Equal sizes fall back to the site name, so the order does not depend on the
                  // hash map's iteration.
                  return a.bytes != b.bytes ? a.bytes > b.bytes : a.site < b.site;
              });
    return snapshot;
}

std::string FormatGpuMemoryReport(int maxSites) {
    const GpuMemorySnapshot snapshot = SnapshotGpuMemory();
    // Clamping before the cast keeps a negative value from becoming a huge unsigned limit.
    const size_t limit = static_cast<size_t>(std::max(maxSites, 1));
    std::string text = fmt::format("GPU memory (vkAllocateMemory): {:.1f} MB in {} allocations, {} sites\n",
                                   static_cast<double>(snapshot.totalBytes) / 1048576.0, snapshot.allocationCount,
                                   snapshot.sites.size());
    // The header counts every live site, even when the limit cuts this list short.
    for (size_t i = 0; i < snapshot.sites.size() && i < limit; ++i) {
        const GpuMemorySiteSnapshot& site = snapshot.sites[i];
        text += fmt::format("  {:8.1f} MB  x{:<5} {}\n", static_cast<double>(site.bytes) / 1048576.0, site.count,
                            site.site);
    }
    return text;
}

GpuMemorySiteSnapshot GetGpuMemorySite(const std::string& site) {
    GpuMemoryTracker& t = Tracker();
    std::lock_guard lock(t.GpuMemoryMutex);
    // Uses find rather than operator[], so asking about an unknown site does not add an entry.
    auto it = t.GpuMemorySiteStats.find(site);
    if (it == t.GpuMemorySiteStats.end()) return {site, 0, 0};
    return {site, it->second.bytes, it->second.count};
}

} // namespace nyra::rhi::vulkan
