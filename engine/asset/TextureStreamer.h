// Loads single mips of registered streamable textures (".nyratex") off the main thread.
//
//   streamer.RegisterTexture(id, path, [](StreamedMip& mip) { /* any thread */ });
//   streamer.RequestMip(id, 0, priority);         // each frame, as needed
//   auto counters = streamer.PumpFrame(4);        // once per frame: starts at most 4 reads
//
// Each read is one job of the job system: it opens the file directly on disk (not through the
// virtual file system), reads the one mip (one seek, one read) and hands the result to the
// texture's callback on the worker. StreamedTextureBlock is the client that queues those
// results under its mutex and turns them into GPU textures on the main thread through an
// uploader the renderer installs.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset/NyraTexture.h"
#include "core/JobSystem.h"
#include "rhi/Texture.h"
#include "rhi/TextureLoader.h"

namespace nyra::rhi {

// One finished read. `pixels` holds the mip's bytes, empty when not ok.
struct StreamedMip {
    uint32_t id = 0;
    uint32_t mip = 0;
    bool ok = false;
    std::vector<uint8_t> pixels;
};

// Called on a job worker with the result; must be safe to call from any thread.
using StreamedMipCallback = std::function<void(StreamedMip&)>;

class TextureStreamer {
public:
    // Registers the id, or replaces the path and callback of a registered one (forgetting its
    // resident mip). Main thread.
    void RegisterTexture(uint32_t id, std::string path, StreamedMipCallback callback);
    // Records a pending request (a smaller mip is a higher resolution). When a mip at least as
    // good is resident the pending request is dropped instead; otherwise a pending request keeps
    // the smallest mip and the largest priority asked for. Main thread.
    void RequestMip(uint32_t id, uint32_t mip, float priority);
    // Starts up to `budget` reads, highest priority first (ties: the oldest request). Requests
    // already satisfied by the resident mip are skipped without using the budget; requests for
    // unregistered ids are dropped and use it. Returns the jobs' counters (each 0 once its job
    // has run); the caller may wait for them or not. Empty when the job system is not running.
    // Main thread.
    std::vector<std::shared_ptr<core::JobCounter>> PumpFrame(uint32_t budget);

    // The best mip resident on the GPU for `id`, recorded by the upload step; later requests for
    // that mip or a worse one are dropped. Main thread.
    void SetResidentMip(uint32_t id, uint32_t mip);

    // Residency tracker fed by the upload step: records (id, bytes) as the most recently used,
    // replacing an earlier record of id, and with a budget drops least recently used records
    // until it fits; returns the dropped ids. Main thread.
    std::vector<uint32_t> TouchResident(uint32_t id, uint64_t bytes);
    void SetResidencyBudget(uint64_t bytes) { m_ResidencyBudget = bytes; }
    uint64_t ResidentBytes() const { return m_ResidentBytes; }

    // The largest texture side the device allows; files declaring more are refused by the
    // registration and by every read. The renderer's limit, once there is one.
    void SetMaxTextureExtent(uint32_t extent) { m_MaxExtent = extent; }
    uint32_t MaxTextureExtent() const { return m_MaxExtent; }

    bool IsRegistered(uint32_t id) const { return m_Registered.count(id) != 0; }
    size_t PendingCount() const { return m_Pending.size(); }
    // The pending request for `id`: false when there is none.
    bool FindPending(uint32_t id, uint32_t& mip, float& priority) const;

private:
    struct Registered {
        std::string path;
        StreamedMipCallback callback;
    };
    struct Pending {
        uint32_t id = 0;
        uint32_t mip = 0;
        float priority = 0.0f;
        uint64_t sequence = 0;
    };
    // A heap node names a pending request as it was when pushed; it is stale once the request
    // changed priority or left, and is skipped then. A raised priority marks the heap for a
    // rebuild at the next pump, so a pump costs O(log n) per read started (plus one O(n)
    // rebuild after raises), not a scan of every pending request per read.
    struct HeapNode {
        float priority = 0.0f;
        uint64_t sequence = 0;
        uint32_t id = 0;
    };
    static bool ServedLater(const HeapNode& a, const HeapNode& b);
    void PushNode(const Pending& pending);
    bool TakeBest(Pending& out);

    std::unordered_map<uint32_t, Registered> m_Registered;
    std::unordered_map<uint32_t, Pending> m_Pending;
    std::unordered_map<uint32_t, uint32_t> m_ResidentMips;
    std::vector<HeapNode> m_Heap;
    bool m_HeapStale = false;
    uint64_t m_NextSequence = 1;
    uint32_t m_MaxExtent = kDefaultMaxTextureExtent;

    uint64_t m_ResidencyBudget = 0;
    uint64_t m_ResidentBytes = 0;
    std::list<std::pair<uint32_t, uint64_t>> m_Residency;  // most recently touched first
    std::unordered_map<uint32_t, std::list<std::pair<uint32_t, uint64_t>>::iterator> m_ResidencyIndex;
};

// The streamer's client: registered textures with their mip tables, the finished reads queued
// by the workers, and the upload that turns them into GPU textures.
class StreamedTextureBlock {
public:
    struct Texture {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t format = 0;
        std::vector<asset::StreamableMip> mips;
        uint32_t gpuTexture = kInvalidTextureId;  // until a mip has been uploaded
        int32_t residentMip = -1;
    };
    // Creates an RGBA8 sRGB GPU texture (with a generated mip chain) from one mip's pixels and
    // returns its texture id, or kInvalidTextureId when it could not (the renderer's own
    // refusal value). Installed by the renderer, typically creating the texture from
    // StreamedMipTextureDesc.
    using Uploader = std::function<uint32_t(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba)>;
    // Frees a GPU texture the block uploaded and no longer uses.
    using Releaser = std::function<void(uint32_t gpuTexture)>;

    StreamedTextureBlock();

    // Installed by the renderer's owner; without one a replaced GPU texture is only forgotten.
    void SetReleaser(Releaser releaser) { m_Releaser = std::move(releaser); }

    // Validates the file's header and mip table (extents within the streamer's limit), records
    // them under `id` and registers the texture with the streamer. Registering an id again
    // frees the GPU texture of its earlier file through the releaser. False with the Rendering
    // warning "Streamable texture register failed (bad header): <path>" when the file cannot be
    // read or is malformed; the earlier registration then stays. Main thread.
    bool Register(TextureStreamer& streamer, uint32_t id, const std::string& path);

    // Takes every finished read and uploads each good one whose id is registered, whose mip is in
    // the texture's table and whose byte count matches that mip; records the GPU texture, the
    // resident mip (here and in the streamer) and the bytes in the streamer's residency tracker.
    // An upload the uploader refuses (kInvalidTextureId) is logged and leaves the texture as it
    // was; a new upload frees the GPU texture it replaces. Without an uploader the results are
    // dropped. Returns the number uploaded. Main thread.
    size_t UploadCompleted(TextureStreamer& streamer, const Uploader& uploader);

    const Texture* Find(uint32_t id) const;
    // Finished reads waiting for the upload. Any thread.
    size_t CompletedCount() const;

private:
    // Shared with the callbacks the jobs carry, so a read finishing after the block is gone
    // appends to an inbox nobody reads rather than to freed memory.
    struct Inbox {
        std::mutex mutex;
        std::vector<StreamedMip> completed;
    };
    void Release(uint32_t gpuTexture) const;

    std::shared_ptr<Inbox> m_Inbox;
    std::unordered_map<uint32_t, Texture> m_Textures;
    Releaser m_Releaser;
};

// The device description of an uploaded streamed mip: RGBA8 sRGB, mips generated, linear
// filtering with repeat. `rgba` must stay alive until the texture has been created.
TextureDesc StreamedMipTextureDesc(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// Bakes the demo texture (32 x 32, six mips) into `directory` + "/StreamTest/demo.nyratex",
// registers it as id 13828097, requests mip 0, pumps, waits for the read on this thread and
// uploads it. Returns the console reply of "r.texstream.test".
std::string RunTextureStreamSmokeTest(TextureStreamer& streamer, StreamedTextureBlock& block,
                                      const std::string& directory, const StreamedTextureBlock::Uploader& uploader);
inline constexpr uint32_t kTextureStreamTestId = 13828097;  // 0xD30001

// What "r.texstream.test" works with, looked up by the owner each time the command runs.
struct TextureStreamTestContext {
    bool hasRenderer = false;
    TextureStreamer* streamer = nullptr;  // null: texture streaming not initialised
    StreamedTextureBlock* block = nullptr;
    std::string savedDataDirectory;
    StreamedTextureBlock::Uploader uploader;
};
// Registers "r.texstream.test"; `context` is called on the main thread each time it runs.
void RegisterTextureStreamTestCommand(std::function<TextureStreamTestContext()> context);
inline constexpr const char* kTextureStreamTestDescription =
    "Streamed-texture smoke: bake a .nyratex, stream a mip off-thread, and upload it to a real GPU texture. "
    "Proves the streamer->GPU chain.";

} // namespace nyra::rhi
