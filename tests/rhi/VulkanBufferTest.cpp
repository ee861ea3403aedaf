// Buffers on both paths: direct through the mapping, and staged (forced, since lavapipe's one
// memory type is host-visible) with fenced, reclaimed staging copies.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "GpuTestSupport.h"
#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanBuffer.h"

namespace nyra::rhi::vulkan {
namespace {

// Fixture for the buffer tests: it adds only a byte generator to what GpuTest supplies. The tests
// change device switches such as forceStagedBuffers and bufferDeviceAddress and read public state
// such as mapped and pendingStagedWrites, to see which path a buffer took as well as which bytes
// arrived.
class VulkanBufferTest : public test::GpuTest {
protected:
    // Byte i is seed + 7 * i modulo 256: seed 200 gives 200, 207, ... 249, then 0 at i = 8. As 7
    // is odd, the values repeat only after 256 bytes, so a copy that lands a few bytes off
    // compares unequal.
    std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
        return v;
    }
};

TEST_F(VulkanBufferTest, DirectWritesKeepTheCallersMapping) {
    const auto data = Pattern(256, 1);
    auto buffer = device->CreateBuffer(BufferUsage::Storage, 256, data.data());
    ASSERT_TRUE(buffer);
    auto& vk = static_cast<VulkanBuffer&>(*buffer);
    EXPECT_TRUE(vk.hostVisible);
    EXPECT_EQ(vk.mapped, nullptr);  // the initial write mapped only for itself
    auto* mapped = static_cast<uint8_t*>(buffer->Map());
    ASSERT_NE(mapped, nullptr);
    // Vulkan does not allow memory that is already mapped to be mapped again, so a second Map has
    // to hand back the existing pointer.
    EXPECT_EQ(buffer->Map(), mapped);
    EXPECT_EQ(std::memcmp(mapped, data.data(), 256), 0);

    const uint32_t word = 0xA5A5F00Du;
    buffer->UpdateData(&word, 4, 100);
    EXPECT_EQ(vk.mapped, mapped);  // still mapped: the caller's pointer stays valid
    uint32_t seen = 0;
    // Reads bytes 100 to 103 through the pointer obtained before the update, which proves that the
    // old mapping sees the new data.
    std::memcpy(&seen, mapped + 100, 4);
    EXPECT_EQ(seen, word);
    buffer->Unmap();
    EXPECT_EQ(vk.mapped, nullptr);
}

TEST_F(VulkanBufferTest, OutOfRangeWritesAndReadsAreRefused) {
    const auto data = Pattern(64, 3);
    auto buffer = device->CreateBuffer(BufferUsage::Uniform, 64, data.data());
    ASSERT_TRUE(buffer);
    auto& vk = static_cast<VulkanBuffer&>(*buffer);
    const std::vector<uint8_t> junk(64, 0xEE);
    // The first two simply run past 64 bytes (60 + 8 = 68, and 65). The last two wrap in 64 bits:
    // 4 + (2^64 - 2) is 2 and (2^64 - 16) + 32 is 16, so a check on offset + size alone would let
    // them through.
    struct Case {
        uint64_t size, offset;
    } cases[] = {{8, 60}, {65, 0}, {4, 0xFFFFFFFFFFFFFFFEull}, {0xFFFFFFFFFFFFFFF0ull, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // Cleared for each case, so a message left by the previous one cannot satisfy the check.
        log->Clear();
        buffer->UpdateData(junk.data(), c.size, c.offset);
        EXPECT_TRUE(log->Contains("exceed the buffer's 64 bytes; ignored"));
        // Refused before the destination is touched, so a small one is enough.
        std::vector<uint8_t> scratch(8);
        EXPECT_FALSE(vk.ReadbackData(scratch.data(), c.size, c.offset));
    }
    // The original pattern must come back whole: a single 0xEE byte here would mean that a refused
    // write had still reached the buffer.
    std::vector<uint8_t> all(64);
    ASSERT_TRUE(vk.ReadbackData(all.data(), 64, 0));
    EXPECT_EQ(all, data);
    // Offset 64 is one past the last byte, so even a single byte is out of range there.
    EXPECT_FALSE(vk.ReadbackData(all.data(), 1, 64));
}

TEST_F(VulkanBufferTest, StagedWritesReachTheBufferAndTheirStagingIsReclaimed) {
    // Has to be set before CreateBuffer, because the path is already settled when creation
    // returns, as hostVisible shows below.
    device->forceStagedBuffers = true;
    // The snapshot takes no device and may count allocations made elsewhere, so the test checks
    // differences from this baseline, not absolute counts.
    const size_t liveBefore = SnapshotGpuMemory().allocationCount;
    const auto data = Pattern(4096, 9);
    auto buffer = device->CreateBuffer(BufferUsage::DeviceLocal | BufferUsage::Storage, 4096, data.data());
    ASSERT_TRUE(buffer);
    auto& vk = static_cast<VulkanBuffer&>(*buffer);
    EXPECT_FALSE(vk.hostVisible);
    EXPECT_EQ(device->pendingStagedWrites.size(), 1u);
    // The buffer and one staging allocation are live.
    EXPECT_EQ(SnapshotGpuMemory().allocationCount, liveBefore + 2);
    EXPECT_EQ(buffer->Map(), nullptr);
    EXPECT_TRUE(log->Contains("Map() on a DEVICE_LOCAL buffer"));

    const auto patch = Pattern(100, 200);
    device->WaitIdle();  // the first copy has finished, so the next write retires it
    buffer->UpdateData(patch.data(), patch.size(), 1000);
    // One record retired and one added leaves the count at 1. Had the first copy not been
    // reclaimed, there would be two records and three allocations over the baseline.
    EXPECT_EQ(device->pendingStagedWrites.size(), 1u);
    EXPECT_EQ(SnapshotGpuMemory().allocationCount, liveBefore + 2);

    // Read back without waiting: the readback's own barrier orders it after the copies.
    std::vector<uint8_t> out(4096);
    ASSERT_TRUE(vk.ReadbackData(out.data(), out.size(), 0));
    std::vector<uint8_t> expected = data;
    // The patch covers bytes 1000 to 1099. Old byte 1000 is (9 + 7000) mod 256 = 97 and the new
    // one is 200; both patterns step by 7, so all 100 bytes differ and a lost update cannot go
    // unnoticed.
    std::copy(patch.begin(), patch.end(), expected.begin() + 1000);
    EXPECT_EQ(out, expected);
    std::vector<uint8_t> part(16);
    ASSERT_TRUE(vk.ReadbackData(part.data(), 16, 1000));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), patch.begin()));

    // The count returns to the baseline only when both are gone: the buffer's own memory and any
    // staging memory the device's list still holds.
    buffer.reset();
    device->ReclaimStagedWrites(true);
    EXPECT_TRUE(device->pendingStagedWrites.empty());
    EXPECT_EQ(SnapshotGpuMemory().allocationCount, liveBefore);
}

// Three pending records whose fences are unsignalled, signalled, unsignalled: a non-blocking
// reclaim retires only the middle one and keeps the others in order.
TEST_F(VulkanBufferTest, ReclaimRetiresOnlySignalledRecordsAndKeepsTheOrder) {
    const size_t liveBefore = SnapshotGpuMemory().allocationCount;
    for (int i = 0; i < 3; ++i) {
        PendingStagedWrite record;
        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        poolInfo.queueFamilyIndex = device->graphicsQueueFamily;
        ASSERT_EQ(vkCreateCommandPool(device->device, &poolInfo, nullptr, &record.commandPool), VK_SUCCESS);
        VkBufferCreateInfo bufferInfo{};
        bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bufferInfo.size = 64;
        bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        ASSERT_EQ(vkCreateBuffer(device->device, &bufferInfo, nullptr, &record.stagingBuffer), VK_SUCCESS);
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(device->device, record.stagingBuffer, &req);
        // The memory is never bound to the buffer and nothing is submitted. The record only needs
        // real handles that the reclaim can destroy.
        VkMemoryAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        alloc.allocationSize = req.size;
        alloc.memoryTypeIndex = FindMemoryType(device->physicalDevice, req.memoryTypeBits, 0);
        // Goes through the tracker, since the allocation counts checked below depend on it. The
        // matching release is TrackedFreeMemory.
        ASSERT_EQ(NYRA_TRACKED_ALLOCATE(device->device, &alloc, &record.stagingMemory), VK_SUCCESS);
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        // A fence created signalled stands in for a copy the GPU has finished.
        if (i == 1) fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        ASSERT_EQ(vkCreateFence(device->device, &fenceInfo, nullptr, &record.fence), VK_SUCCESS);
        device->pendingStagedWrites.push_back(record);
    }
    // A copy of the handles, taken because the reclaim reshuffles the list. Entry 1 is destroyed
    // by the reclaim, so only the handle values of entries 0 and 2 are compared afterwards.
    const std::vector<PendingStagedWrite> before = device->pendingStagedWrites;
    device->ReclaimStagedWrites(false);
    ASSERT_EQ(device->pendingStagedWrites.size(), 2u);
    EXPECT_EQ(device->pendingStagedWrites[0].fence, before[0].fence);
    EXPECT_EQ(device->pendingStagedWrites[1].fence, before[2].fence);
    // Three staging allocations were made and the middle one was freed, leaving two.
    EXPECT_EQ(SnapshotGpuMemory().allocationCount, liveBefore + 2);

    // The other two were never submitted and would never signal: release them here.
    for (const PendingStagedWrite& r : device->pendingStagedWrites) {
        vkDestroyFence(device->device, r.fence, nullptr);
        vkDestroyBuffer(device->device, r.stagingBuffer, nullptr);
        TrackedFreeMemory(device->device, r.stagingMemory);
        vkDestroyCommandPool(device->device, r.commandPool, nullptr);
    }
    // The handles are destroyed by now, so a later reclaim must not find them in the list.
    device->pendingStagedWrites.clear();
    EXPECT_EQ(SnapshotGpuMemory().allocationCount, liveBefore);
}

TEST_F(VulkanBufferTest, TrackerReportsLiveSitesAndKeepsFreedOnesAtZero) {
    // At 3 MiB (3145728 bytes) this is meant to outweigh the other live allocations, so that its
    // site comes first in the snapshot.
    auto big = device->CreateBuffer(BufferUsage::Storage, 3 * 1048576, nullptr);
    ASSERT_TRUE(big);
    const GpuMemorySnapshot snapshot = SnapshotGpuMemory();
    ASSERT_FALSE(snapshot.sites.empty());
    const GpuMemorySiteSnapshot top = snapshot.sites[0];
    // rfind with position 0 can match only at the start, so this is a prefix test. The part after
    // the colon is left open.
    EXPECT_EQ(top.site.rfind("VulkanBuffer.cpp:", 0), 0u);
    EXPECT_GE(top.bytes, 3u * 1048576u);
    // Even with an argument of 0 the report still has to show one site line, which the next checks
    // look for.
    const std::string report = FormatGpuMemoryReport(0);
    EXPECT_EQ(report.rfind("GPU memory (vkAllocateMemory): ", 0), 0u);
    EXPECT_NE(report.find(" MB  x1     VulkanBuffer.cpp:"), std::string::npos) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2);  // header and one site at most

    big.reset();
    const GpuMemorySiteSnapshot freed = GetGpuMemorySite(top.site);
    EXPECT_EQ(freed.count, 0u);
    EXPECT_EQ(freed.bytes, 0u);
    // The freed site can still be looked up by name, but it gets no line in the report, even with
    // the larger argument.
    EXPECT_EQ(FormatGpuMemoryReport(20).find(top.site), std::string::npos);
}

// The DeviceLocal flag alone does not force staging: with forceStagedBuffers left alone and
// host-visible memory, the buffer is mapped directly. In the staged test the same flag goes with a
// Map that returns null.
TEST_F(VulkanBufferTest, DeviceLocalOnHostVisibleMemoryTakesTheDirectPath) {
    auto buffer = device->CreateBuffer(BufferUsage::DeviceLocal | BufferUsage::Vertex, 32, nullptr);
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(static_cast<VulkanBuffer&>(*buffer).hostVisible);
    EXPECT_NE(buffer->Map(), nullptr);
    EXPECT_TRUE(device->pendingStagedWrites.empty());
}

TEST_F(VulkanBufferTest, DeviceAddressesNeedTheCapability) {
    auto buffer = device->CreateBuffer(BufferUsage::Storage | BufferUsage::DeviceAddress, 64, nullptr);
    ASSERT_TRUE(buffer);
    EXPECT_NE(static_cast<VulkanBuffer&>(*buffer).deviceAddress, 0u);
    // Cleared only after the first buffer exists, so the same request succeeds before and fails
    // after, and the capability is the one thing that differs.
    device->bufferDeviceAddress = false;  // as after --apple-caps
    EXPECT_FALSE(device->CreateBuffer(BufferUsage::Storage | BufferUsage::DeviceAddress, 64, nullptr));
    EXPECT_TRUE(log->Contains("the device has no buffer device addresses"));
    // Vulkan requires a buffer size above zero. This request asks for no device address, so the
    // size is the reason for the refusal.
    EXPECT_FALSE(device->CreateBuffer(BufferUsage::Storage, 0, nullptr));
}

} // namespace
} // namespace nyra::rhi::vulkan
