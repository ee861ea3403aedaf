/*
 * Follows single mips from a file on disk, through jobs, to an upload callback that stands in for
 * the GPU. The streamer keeps one pending request per texture id; PumpFrame turns the most urgent
 * ones into read jobs and returns counters to wait on. Each job hands its result to the callback
 * given at registration, and a StreamedTextureBlock parks such results until UploadCompleted
 * passes them to the uploader and records what is resident. The job system has to run before a
 * pump, and the counters must be waited on before results are read.
 */
#include "asset/TextureStreamer.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "asset/NyraTexture.h"
#include "core/Console.h"
#include "core/JobSystem.h"

using namespace nyra;
using rhi::StreamedMip;
using rhi::StreamedTextureBlock;
using rhi::TextureStreamer;

namespace {

// Gives each mip its own value, so a read of the wrong mip shows in the pixels: mip 1 starts with
// 11.
uint32_t Pixel(uint32_t mip) { return 10 + mip; }

// Runs the pool for one test and stops it afterwards.
struct JobPool {
    explicit JobPool(unsigned workers = 2) { core::JobSystem::Get().Start(workers); }
    ~JobPool() { core::JobSystem::Get().Stop(); }
};

// Needed before results are read or go out of scope, because the jobs write into them. A failed
// ASSERT leaves only this helper, so the calling test carries on.
void WaitAll(const std::vector<std::shared_ptr<core::JobCounter>>& counters) {
    for (const auto& c : counters) ASSERT_TRUE(core::JobSystem::Get().Wait(c));
}

// Records the results the jobs hand back.
struct Results {
    // Guards mips while workers call back at the same time; the tests read mips without it, but
    // only after WaitAll.
    std::mutex mutex;
    std::vector<StreamedMip> mips;
    // The callback holds a pointer to this object, which must therefore outlive the jobs. It moves
    // the pixels out of the job's result.
    rhi::StreamedMipCallback Callback() {
        return [this](StreamedMip& m) {
            std::lock_guard lock(mutex);
            mips.push_back(std::move(m));
        };
    }
};

} // namespace

TEST(TextureStreamer, RequestsForOneTextureMergeIntoOneRead) {
    test::TempDir dir;
    const std::string path = dir / "t.nyratex";
    ASSERT_TRUE(asset::SaveStreamableTexture(path, asset::MakeStreamableTexture(16, 16, 1, &Pixel)));
    JobPool pool;
    TextureStreamer streamer;
    Results results;
    streamer.RegisterTexture(1, path, results.Callback());
    streamer.RequestMip(1, 3, 0.5f);
    streamer.RequestMip(1, 1, 0.25f);
    uint32_t mip = 0;
    float priority = 0;
    // The merged request takes the lowest mip number, which is the finest level, and the highest
    // priority, even though they come from different calls: mip 1 from the second, 0.5 from the
    // first.
    ASSERT_TRUE(streamer.FindPending(1, mip, priority));
    EXPECT_EQ(mip, 1u);
    EXPECT_EQ(priority, 0.5f);
    const auto counters = streamer.PumpFrame(4);
    EXPECT_EQ(counters.size(), 1u);
    WaitAll(counters);
    ASSERT_EQ(results.mips.size(), 1u);
    EXPECT_TRUE(results.mips[0].ok);
    EXPECT_EQ(results.mips[0].mip, 1u);
    // Mip 1 of a 16 x 16 texture is 8 x 8 with four bytes per texel, 256 bytes.
    EXPECT_EQ(results.mips[0].pixels.size(), 8u * 8u * 4u);
    EXPECT_EQ(results.mips[0].pixels[0], 11);
    EXPECT_EQ(streamer.PendingCount(), 0u);
}

TEST(TextureStreamer, PumpServesHighestPriorityThenOldest) {
    JobPool pool;
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, float>> requests;  // (id, priority) in order
        uint32_t budget;
        std::vector<uint32_t> left;  // ids still pending afterwards
    };
    // In the second row priorities 6, 5, 4 and 3 are served, that is ids 2, 4, 6 and 5, which
    // leaves 1 and 3. In the third, the repeated request lifts id 1 from 1 to 3, past id 2.
    const Case cases[] = {
        {"older of two equal priorities", {{1, 0.5f}, {2, 2.0f}, {3, 2.0f}}, 1, {1, 3}},
        {"budget of four leaves two of six", {{1, 1}, {2, 6}, {3, 2}, {4, 5}, {5, 3}, {6, 4}}, 4, {1, 3}},
        {"a raised priority moves up", {{1, 1}, {2, 2}, {1, 3}}, 1, {2}},
        {"budget 0 takes nothing", {{1, 1}}, 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureStreamer streamer;
        // The file need not exist, as only the queue is checked: a request leaves it when its job
        // starts, whether or not the read succeeds.
        for (uint32_t id = 1; id <= 6; ++id) streamer.RegisterTexture(id, "/nonexistent.nyratex", nullptr);
        for (const auto& [id, priority] : c.requests) streamer.RequestMip(id, 0, priority);
        WaitAll(streamer.PumpFrame(c.budget));
        std::vector<uint32_t> left;
        for (uint32_t id = 1; id <= 6; ++id) {
            uint32_t mip = 0;
            float priority = 0;
            if (streamer.FindPending(id, mip, priority)) left.push_back(id);
        }
        EXPECT_EQ(left, c.left);
    }
}

TEST(TextureStreamer, UnregisteredIdUsesBudgetAndStartsNoJob) {
    JobPool pool;
    TextureStreamer streamer;
    streamer.RegisterTexture(2, "/nonexistent.nyratex", nullptr);
    streamer.RequestMip(1, 0, 5.0f);
    streamer.RequestMip(2, 0, 1.0f);
    // Id 1 has the higher priority and uses up the budget of one. Its request is dropped without a
    // job, so id 2 has to wait for the next pump.
    EXPECT_TRUE(streamer.PumpFrame(1).empty());
    EXPECT_EQ(streamer.PendingCount(), 1u);
    EXPECT_EQ(streamer.PumpFrame(1).size(), 1u);
}

// A failed read still calls back once, with ok false and no pixels, so the receiver learns that
// the request is over.
TEST(TextureStreamer, FailedReadsGiveResultsThatAreNotOk) {
    test::TempDir dir;
    const std::string six = dir / "six.nyratex";
    ASSERT_TRUE(asset::SaveStreamableTexture(six, asset::MakeStreamableTexture(32, 32, 1, &Pixel)));
    const std::string cut = dir / "cut.nyratex";
    ASSERT_TRUE(asset::SaveStreamableTexture(cut, asset::MakeStreamableTexture(32, 32, 1, &Pixel)));
    // Leaves 5488 bytes, more than the 32 * 32 * 4 = 4096 that mip 0 takes, and reading mip 0 must
    // fail all the same.
    std::filesystem::resize_file(cut, 5588 - 100);
    test::WriteTextFile(dir / "junk.nyratex", "not a texture at all, just text");
    struct Case {
        const char* name;
        std::string path;
        uint32_t mip;
    };
    // A 32 x 32 texture has mips 0 to 5, so 9 is past the end of an otherwise good file.
    const Case cases[] = {
        {"mip 9 of six", six, 9},
        {"file cut short", cut, 0},
        {"not a texture", dir / "junk.nyratex", 0},
        {"missing file", dir / "missing.nyratex", 0},
    };
    JobPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureStreamer streamer;
        Results results;
        streamer.RegisterTexture(7, c.path, results.Callback());
        streamer.RequestMip(7, c.mip, 1.0f);
        WaitAll(streamer.PumpFrame(4));
        ASSERT_EQ(results.mips.size(), 1u);
        EXPECT_FALSE(results.mips[0].ok);
        EXPECT_TRUE(results.mips[0].pixels.empty());
    }
}

// A resident mip covers itself and every coarser one, that is any equal or higher number. With mip
// 2 resident, requests for 3 and 2 need no read, while 1 is finer and is queued.
TEST(TextureStreamer, ResidentMipSatisfiesLaterRequests) {
    JobPool pool;
    TextureStreamer streamer;
    streamer.RegisterTexture(1, "/nonexistent.nyratex", nullptr);
    streamer.RequestMip(1, 3, 1.0f);
    // Set after the request was queued, so a request can become needless while it waits.
    streamer.SetResidentMip(1, 2);
    EXPECT_TRUE(streamer.PumpFrame(4).empty());  // skipped without a read
    streamer.RequestMip(1, 2, 1.0f);
    EXPECT_EQ(streamer.PendingCount(), 0u);
    streamer.RequestMip(1, 1, 1.0f);
    EXPECT_EQ(streamer.PendingCount(), 1u);
}

// No JobPool here: the pump must keep the request pending instead of losing it, so that a later
// pump can serve it.
TEST(TextureStreamer, PumpWithoutRunningJobSystemStartsNothing) {
    TextureStreamer streamer;
    streamer.RegisterTexture(1, "/nonexistent.nyratex", nullptr);
    streamer.RequestMip(1, 0, 1.0f);
    EXPECT_TRUE(streamer.PumpFrame(4).empty());
    EXPECT_EQ(streamer.PendingCount(), 1u);
}

TEST(TextureStreamer, ResidencyTrackerDropsLeastRecentlyTouched) {
    TextureStreamer streamer;
    streamer.SetResidencyBudget(100);
    EXPECT_TRUE(streamer.TouchResident(1, 40).empty());
    EXPECT_TRUE(streamer.TouchResident(2, 40).empty());
    // Touching a known id renews its age without counting its bytes twice; the total stays at 80,
    // under the budget of 100.
    EXPECT_TRUE(streamer.TouchResident(1, 40).empty());  // 1 is now the most recent
    // 80 + 40 = 120 exceeds 100, so id 2, the one touched longest ago, goes and 80 bytes remain.
    EXPECT_EQ(streamer.TouchResident(3, 40), std::vector<uint32_t>{2});
    EXPECT_EQ(streamer.ResidentBytes(), 80u);
    // An entry larger than the whole budget pushes out all the others, oldest first, but is itself
    // kept, so the total may exceed the budget.
    EXPECT_EQ(streamer.TouchResident(4, 1000), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(streamer.ResidentBytes(), 1000u);
}

TEST(StreamedTextureBlock, SmokeTestStreamsAndUploadsMipZero) {
    test::TempDir dir;
    JobPool pool;
    TextureStreamer streamer;
    StreamedTextureBlock block;
    std::vector<std::pair<uint32_t, uint32_t>> uploads;
    const auto uploader = [&](uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) -> uint32_t {
        EXPECT_EQ(rgba.size(), size_t{w} * h * 4);
        // The desc points into rgba and does not copy it, so rgba must stay alive while the desc
        // is in use.
        const rhi::TextureDesc desc = rhi::StreamedMipTextureDesc(w, h, rgba);
        EXPECT_EQ(desc.format, rhi::RHIFormat::RGBA8_SRGB);
        EXPECT_TRUE(desc.generateMips);
        EXPECT_EQ(desc.pixels, rgba.data());
        // Only mip 0 is passed in; the count covers the generated chain 32, 16, 8, 4, 2, 1.
        EXPECT_EQ(rhi::TextureMipCount(desc), 6u);
        EXPECT_EQ(rgba[0], 40);
        uploads.emplace_back(w, h);
        return 42;
    };
    test::LogCapture log;
    // The 4096 resident bytes are 32 * 32 * 4, mip 0 alone without the generated levels.
    EXPECT_EQ(rhi::RunTextureStreamSmokeTest(streamer, block, dir.Path(), uploader),
              "streamed mip 0 (32x32) -> GPU texture 42, resident bytes 4096");
    EXPECT_EQ(uploads, (std::vector<std::pair<uint32_t, uint32_t>>{{32, 32}}));
    EXPECT_TRUE(log.Contains("[Rendering] Texture stream: id 13828097 mip 0 (32x32) uploaded -> GPU tex 42"));
    // A second run streams again: the new file forgets the old resident mip.
    EXPECT_EQ(rhi::RunTextureStreamSmokeTest(streamer, block, dir.Path(), uploader),
              "streamed mip 0 (32x32) -> GPU texture 42, resident bytes 4096");
    // Without an uploader nothing reaches the GPU.
    StreamedTextureBlock fresh;
    EXPECT_EQ(rhi::RunTextureStreamSmokeTest(streamer, fresh, dir.Path(), nullptr), "upload did not complete");
}

// A refused file leaves nothing behind: neither the streamer nor the block knows the id
// afterwards.
TEST(StreamedTextureBlock, RegisterRefusesBadFilesWithOneWarning) {
    test::TempDir dir;
    test::WriteTextFile(dir / "bad.nyratex", "NTEX");
    test::LogCapture log;
    TextureStreamer streamer;
    StreamedTextureBlock block;
    EXPECT_FALSE(block.Register(streamer, 5, dir / "bad.nyratex"));
    EXPECT_EQ(log.Count("[Rendering] Streamable texture register failed (bad header): " + (dir / "bad.nyratex")), 1u);
    EXPECT_FALSE(streamer.IsRegistered(5));
    EXPECT_EQ(block.Find(5), nullptr);
}

TEST(StreamedTextureBlock, RefusedUploadIsNotResident) {
    test::TempDir dir;
    const std::string path = dir / "t.nyratex";
    ASSERT_TRUE(asset::SaveStreamableTexture(path, asset::MakeStreamableTexture(8, 8, 1, &Pixel)));
    JobPool pool;
    TextureStreamer streamer;
    StreamedTextureBlock block;
    ASSERT_TRUE(block.Register(streamer, 9, path));
    streamer.RequestMip(9, 1, 1.0f);
    WaitAll(streamer.PumpFrame(4));
    // The finished job has only parked its pixels; no upload happens until UploadCompleted is
    // called.
    EXPECT_EQ(block.CompletedCount(), 1u);
    int calls = 0;
    test::LogCapture log;
    // The return value counts accepted uploads. A refused one adds nothing, yet its parked result
    // is used up and not offered again.
    EXPECT_EQ(block.UploadCompleted(streamer, [&](uint32_t, uint32_t, const std::vector<uint8_t>&) {
        ++calls;
        return rhi::kInvalidTextureId;  // what the renderer answers when the device refuses it
    }), 0u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(block.Find(9)->gpuTexture, rhi::kInvalidTextureId);
    // -1 means that no mip is resident. Had mip 1 been recorded here, the repeated request below
    // would be dropped as already met.
    EXPECT_EQ(block.Find(9)->residentMip, -1);
    EXPECT_EQ(streamer.ResidentBytes(), 0u);
    EXPECT_EQ(block.CompletedCount(), 0u);
    EXPECT_FALSE(log.Contains("uploaded"));
    EXPECT_TRUE(log.Contains("[Rendering] Texture stream: id 9 mip 1 (4x4) upload refused"));
    // Still wanted: the same mip is read again.
    streamer.RequestMip(9, 1, 1.0f);
    EXPECT_EQ(streamer.PendingCount(), 1u);
}

TEST(StreamedTextureBlock, ReRegisteringFreesTheEarlierGpuTexture) {
    test::TempDir dir;
    JobPool pool;
    TextureStreamer streamer;
    StreamedTextureBlock block;
    std::vector<uint32_t> released;
    block.SetReleaser([&](uint32_t texture) { released.push_back(texture); });
    // Counting up gives each run its own texture id, so the releaser's list shows which one was
    // freed.
    uint32_t next = 7;
    const auto uploader = [&](uint32_t, uint32_t, const std::vector<uint8_t>&) { return next++; };
    // Two runs register the demo id twice: the texture of the first run is freed by the second.
    ASSERT_EQ(rhi::RunTextureStreamSmokeTest(streamer, block, dir.Path(), uploader),
              "streamed mip 0 (32x32) -> GPU texture 7, resident bytes 4096");
    EXPECT_TRUE(released.empty());
    ASSERT_EQ(rhi::RunTextureStreamSmokeTest(streamer, block, dir.Path(), uploader),
              "streamed mip 0 (32x32) -> GPU texture 8, resident bytes 4096");
    EXPECT_EQ(released, std::vector<uint32_t>{7});
    // A file that cannot be registered keeps the texture it has.
    test::WriteTextFile(dir / "bad.nyratex", "NTEX");
    // The file has to be checked before the old texture is given up: nothing more is released and
    // texture 8 stays in place.
    EXPECT_FALSE(block.Register(streamer, rhi::kTextureStreamTestId, dir / "bad.nyratex"));
    EXPECT_EQ(released, std::vector<uint32_t>{7});
    EXPECT_EQ(block.Find(rhi::kTextureStreamTestId)->gpuTexture, 8u);
}

TEST(StreamedTextureBlock, SmokeTestCommandChecksItsPrerequisites) {
    test::TempDir dir;
    TextureStreamer streamer;
    StreamedTextureBlock block;
    rhi::TextureStreamTestContext ctx;
    // The lambda returns the current ctx at each execution, so the changes below take effect
    // without registering the command again.
    rhi::RegisterTextureStreamTestCommand([&] { return ctx; });
    auto& console = core::ConsoleSystem::Get();
    EXPECT_EQ(console.Execute("r.texstream.test"), "no renderer");
    ctx.hasRenderer = true;
    EXPECT_EQ(console.Execute("r.texstream.test"), "texture streaming not initialised");
    ctx.streamer = &streamer;
    ctx.block = &block;
    ctx.savedDataDirectory = dir.Path();
    ctx.uploader = [](uint32_t, uint32_t, const std::vector<uint8_t>&) { return 7u; };
    // Prerequisites are checked in order: renderer, then streamer and block, then the job system.
    // The first one lacking decides the answer, and here only the job system is left.
    EXPECT_EQ(console.Execute("r.texstream.test"), "job system not initialised");
    JobPool pool;
    EXPECT_EQ(console.Execute("r.texstream.test"), "streamed mip 0 (32x32) -> GPU texture 7, resident bytes 4096");
}
