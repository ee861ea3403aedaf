/*
 * Streams single mip levels of texture files from disk to the GPU in priority order. RequestMip
 * merges requests per id into a pending map mirrored by a heap, and PumpFrame takes the best ones
 * within a budget and submits a read job for each. A block's callback puts the finished read into
 * a mutex-guarded inbox, which UploadCompleted empties into the uploader. The uploaded mip is then
 * reported back, so later requests for it or a coarser one are dropped. A texture has to be
 * registered before its request is pumped: a request for an unknown id is consumed without a job.
 */
#include "asset/TextureStreamer.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "core/Console.h"
#include "core/Log.h"

namespace nyra::rhi {

// The "less than" of the standard heap functions, which keep the greatest node in front. Higher
// priority wins, and among equals the lower sequence, so priority 2, sequence 9 is served before
// priority 1, sequence 3.
bool TextureStreamer::ServedLater(const HeapNode& a, const HeapNode& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.sequence > b.sequence;
}

void TextureStreamer::RegisterTexture(uint32_t id, std::string path, StreamedMipCallback callback) {
    Registered& entry = m_Registered[id];
    entry.path = std::move(path);
    entry.callback = std::move(callback);
    // A new file under the id: what was resident came from the old one.
    m_ResidentMips.erase(id);
}

void TextureStreamer::PushNode(const Pending& pending) {
    m_Heap.push_back({pending.priority, pending.sequence, pending.id});
    std::push_heap(m_Heap.begin(), m_Heap.end(), ServedLater);
}

void TextureStreamer::RequestMip(uint32_t id, uint32_t mip, float priority) {
    // A priority that is not a number would break the heap's order; it counts as 0.
    if (std::isnan(priority)) priority = 0.0f;
    // Mip 0 is the largest level, so a higher number is coarser: with mip 2 resident, a request
    // for 2 or 3 is already met and a request for 1 goes on. The heap node of an erased entry
    // stays behind until TakeBest skips it or a rebuild drops it.
    const auto resident = m_ResidentMips.find(id);
    if (resident != m_ResidentMips.end() && mip >= resident->second) {
        m_Pending.erase(id);
        return;
    }
    // One entry per id. Repeated requests merge into the finest mip and the highest priority seen:
    // mip 3 at 0.5 followed by mip 1 at 0.2 becomes mip 1 at 0.5. The sequence stays that of the
    // first request, which keeps its place among equals.
    auto [it, inserted] = m_Pending.try_emplace(id);
    Pending& pending = it->second;
    if (inserted) {
        pending = {id, mip, priority, m_NextSequence++};
        PushNode(pending);
        return;
    }
    pending.mip = std::min(mip, pending.mip);
    if (priority > pending.priority) {
        // Re-ordered once, at the next pump: callers raise thousands of priorities a frame.
        pending.priority = priority;
        // The node in the heap still carries the old priority, and TakeBest would throw it away as
        // stale. The rebuild this flag forces is what keeps the raised request reachable.
        m_HeapStale = true;
    }
}

// The map holds the truth and the heap only an order: nodes are popped until one agrees with its
// live entry, which is then removed from both.
bool TextureStreamer::TakeBest(Pending& out) {
    while (!m_Heap.empty()) {
        std::pop_heap(m_Heap.begin(), m_Heap.end(), ServedLater);
        const HeapNode node = m_Heap.back();
        m_Heap.pop_back();
        const auto it = m_Pending.find(node.id);
        // The sequence tells a request made anew for the same id from the one this node was pushed
        // for. Comparing the floats exactly works because both are copies of one value and
        // RequestMip lets no NaN in.
        if (it == m_Pending.end() || it->second.sequence != node.sequence || it->second.priority != node.priority) {
            continue;  // stale: the request left or was raised since this node was pushed
        }
        out = it->second;
        m_Pending.erase(it);
        return true;
    }
    return false;
}

std::vector<std::shared_ptr<core::JobCounter>> TextureStreamer::PumpFrame(uint32_t budget) {
    std::vector<std::shared_ptr<core::JobCounter>> counters;
    core::JobSystem& jobs = core::JobSystem::Get();
    // Nothing is taken from the queue here, so the requests wait for a later pump.
    if (budget == 0 || !jobs.IsRunning()) return counters;
    // Raised priorities, and stale nodes piling up as requests leave, rebuild the heap from the
    // live requests in one pass.
    if (m_HeapStale || m_Heap.size() > 2 * m_Pending.size() + 64) {
        m_Heap.clear();
        m_Heap.reserve(m_Pending.size());
        for (const auto& [id, pending] : m_Pending) m_Heap.push_back({pending.priority, pending.sequence, id});
        std::make_heap(m_Heap.begin(), m_Heap.end(), ServedLater);
        m_HeapStale = false;
    }
    for (uint32_t used = 0; used < budget;) {
        Pending request;
        if (!TakeBest(request)) break;
        const auto resident = m_ResidentMips.find(request.id);
        // The mip may have become resident after the request was queued. Such a request costs no
        // budget, whereas one for an unregistered id below does.
        if (resident != m_ResidentMips.end() && request.mip >= resident->second) continue;
        ++used;
        const auto registered = m_Registered.find(request.id);
        if (registered == m_Registered.end()) continue;
        // The job may run on another thread after the registration has changed, so it captures
        // copies and does not touch the streamer's maps.
        counters.push_back(jobs.Submit([id = request.id, mip = request.mip, path = registered->second.path,
                                        callback = registered->second.callback, maxExtent = m_MaxExtent] {
            StreamedMip result;
            result.id = id;
            result.mip = mip;
            result.ok = asset::ReadStreamableMip(path, mip, result.pixels, maxExtent);
            // A failed read still reaches the callback, with ok false and no half-read pixels.
            if (!result.ok) result.pixels.clear();
            if (callback) callback(result);
        }));
    }
    return counters;
}

// Keeps the finest mip reported: 3 after 1 leaves 1. RegisterTexture is what clears the record.
void TextureStreamer::SetResidentMip(uint32_t id, uint32_t mip) {
    auto [it, inserted] = m_ResidentMips.try_emplace(id, mip);
    if (!inserted) it->second = std::min(it->second, mip);
}

// Marks the id as most recently used and returns the ids evicted to make room. The list runs from
// newest to oldest, and the index maps each id to its list node. The old entry is removed first,
// so touching an id again replaces its size instead of adding to it.
std::vector<uint32_t> TextureStreamer::TouchResident(uint32_t id, uint64_t bytes) {
    std::vector<uint32_t> dropped;
    const auto existing = m_ResidencyIndex.find(id);
    if (existing != m_ResidencyIndex.end()) {
        m_ResidentBytes -= std::min(existing->second->second, m_ResidentBytes);
        m_Residency.erase(existing->second);
        m_ResidencyIndex.erase(existing);
    }
    // Compared by subtraction so that a huge size cannot overflow a sum. With a budget of 100, 80
    // resident and 30 coming in, 100 - 30 = 70 is below 80, so the oldest entries go until at most
    // 70 remain. An entry larger than the whole budget evicts everything and is still added; a
    // budget of 0 means no limit.
    while (m_ResidencyBudget != 0 && !m_Residency.empty() &&
           (bytes > m_ResidencyBudget || m_ResidencyBudget - bytes < m_ResidentBytes)) {
        // The pair is copied, so the id outlives pop_back.
        const auto [oldId, oldBytes] = m_Residency.back();
        m_ResidentBytes -= std::min(oldBytes, m_ResidentBytes);
        m_ResidencyIndex.erase(oldId);
        m_Residency.pop_back();
        dropped.push_back(oldId);
    }
    m_Residency.emplace_front(id, bytes);
    m_ResidencyIndex[id] = m_Residency.begin();
    m_ResidentBytes += bytes;
    return dropped;
}

bool TextureStreamer::FindPending(uint32_t id, uint32_t& mip, float& priority) const {
    const auto it = m_Pending.find(id);
    if (it == m_Pending.end()) return false;
    mip = it->second.mip;
    priority = it->second.priority;
    return true;
}

// The inbox is shared with the callbacks, so a read that finishes after the block is gone still
// has a valid mutex and list to write to.
StreamedTextureBlock::StreamedTextureBlock() : m_Inbox(std::make_shared<Inbox>()) {}

bool StreamedTextureBlock::Register(TextureStreamer& streamer, uint32_t id, const std::string& path) {
    asset::StreamableTextureHeader header;
    std::vector<asset::StreamableMip> mips;
    uint32_t mipCount = 0;
    uint32_t dataSize = 0;
    std::ifstream stream;
    if (!asset::OpenStreamableTexture(path, header, mips, mipCount, dataSize, stream, streamer.MaxTextureExtent())) {
        LogRendering.Warn("Streamable texture register failed (bad header): {}", path);
        return false;
    }
    Texture& texture = m_Textures[id];
    // A new file under the id: the GPU texture of the old one is freed, not leaked.
    Release(texture.gpuTexture);
    // The reset forgets the old GPU id, so it has to follow the release.
    texture = Texture{};
    texture.width = header.width;
    texture.height = header.height;
    texture.format = header.format;
    texture.mips = std::move(mips);
    // Runs inside the read job, possibly on a worker thread, and therefore touches the inbox alone
    // and not the block.
    streamer.RegisterTexture(id, path, [inbox = m_Inbox](StreamedMip& result) {
        std::lock_guard lock(inbox->mutex);
        inbox->completed.push_back(std::move(result));
    });
    return true;
}

size_t StreamedTextureBlock::UploadCompleted(TextureStreamer& streamer, const Uploader& uploader) {
    std::vector<StreamedMip> completed;
    {
        std::lock_guard lock(m_Inbox->mutex);
        // Swapping keeps the lock short: finishing jobs do not wait for the uploads below.
        completed.swap(m_Inbox->completed);
    }
    if (!uploader) return 0;
    size_t uploaded = 0;
    for (const StreamedMip& result : completed) {
        if (!result.ok || result.pixels.empty()) continue;
        const auto it = m_Textures.find(result.id);
        // The id may have been registered again with a file of fewer mips since the read began.
        if (it == m_Textures.end() || result.mip >= it->second.mips.size()) continue;
        Texture& texture = it->second;
        const asset::StreamableMip& mip = texture.mips[result.mip];
        uint64_t expected = 0;
        // The size worked out from the registered header has to equal the bytes read, or the
        // uploader would get dimensions that do not fit its buffer.
        if (!asset::StreamableMipBytes(mip.width, mip.height, streamer.MaxTextureExtent(), expected) ||
            result.pixels.size() != expected) {
            continue;
        }
        // The file's format is not consulted: streamed mips upload as RGBA8 sRGB.
        const uint32_t gpuTexture = uploader(mip.width, mip.height, result.pixels);
        if (gpuTexture == kInvalidTextureId) {
            LogRendering.Warn("Texture stream: id {} mip {} ({}x{}) upload refused", result.id, result.mip, mip.width,
                              mip.height);
            continue;
        }
        // An uploader may return the id the texture already has; releasing it then would free the
        // texture just filled.
        if (texture.gpuTexture != gpuTexture) Release(texture.gpuTexture);
        texture.gpuTexture = gpuTexture;
        texture.residentMip = static_cast<int32_t>(result.mip);
        streamer.SetResidentMip(result.id, result.mip);
        streamer.TouchResident(result.id, result.pixels.size());
        LogRendering.Info("Texture stream: id {} mip {} ({}x{}) uploaded -> GPU tex {}", result.id, result.mip,
                          mip.width, mip.height, gpuTexture);
        ++uploaded;
    }
    return uploaded;
}

void StreamedTextureBlock::Release(uint32_t gpuTexture) const {
    if (gpuTexture != kInvalidTextureId && m_Releaser) m_Releaser(gpuTexture);
}

const StreamedTextureBlock::Texture* StreamedTextureBlock::Find(uint32_t id) const {
    const auto it = m_Textures.find(id);
    return it == m_Textures.end() ? nullptr : &it->second;
}

size_t StreamedTextureBlock::CompletedCount() const {
    std::lock_guard lock(m_Inbox->mutex);
    return m_Inbox->completed.size();
}

TextureDesc StreamedMipTextureDesc(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = RHIFormat::RGBA8_SRGB;
    desc.generateMips = true;
    // The description borrows the pixels: the vector has to stay alive and unchanged until the
    // texture has been created.
    desc.pixels = rgba.empty() ? nullptr : rgba.data();
    return desc;
}

namespace {

// The lowest byte tells the levels apart: 40 at mip 0, 70 at mip 1, up to 250 at mip 7, the last
// that fits the byte.
uint32_t DemoPixel(uint32_t mip) { return (40 + 30 * mip) | (80u << 8) | (200u << 16) | (255u << 24); }

} // namespace

// Takes one baked texture through the whole path: register, request, pump, wait, upload. The waits
// have to end before UploadCompleted, which sees only reads already in the inbox. The result is a
// line of text in success and failure alike.
std::string RunTextureStreamSmokeTest(TextureStreamer& streamer, StreamedTextureBlock& block,
                                      const std::string& directory, const StreamedTextureBlock::Uploader& uploader) {
    core::JobSystem& jobs = core::JobSystem::Get();
    if (!jobs.IsRunning()) return "job system not initialised";
    const std::string path = directory + "/StreamTest/demo.nyratex";
    if (!asset::SaveStreamableTexture(path, asset::MakeStreamableTexture(32, 32, 1, &DemoPixel))) {
        return "failed to bake demo .nyratex";
    }
    if (!block.Register(streamer, kTextureStreamTestId, path)) return "register failed";
    streamer.RequestMip(kTextureStreamTestId, 0, 1.0f);
    // Wait runs queued jobs on this thread while it waits, and gives up if the pool stops.
    for (const auto& counter : streamer.PumpFrame(4)) jobs.Wait(counter);
    block.UploadCompleted(streamer, uploader);
    const StreamedTextureBlock::Texture* texture = block.Find(kTextureStreamTestId);
    if (!texture || texture->gpuTexture == kInvalidTextureId) return "upload did not complete";
    return fmt::format("streamed mip 0 (32x32) -> GPU texture {}, resident bytes {}", texture->gpuTexture,
                       streamer.ResidentBytes());
}

void RegisterTextureStreamTestCommand(std::function<TextureStreamTestContext()> context) {
    core::ConsoleSystem::Get().RegisterCommand(
        "r.texstream.test", kTextureStreamTestDescription,
        [context = std::move(context)](const std::vector<std::string>&) -> std::string {
            // Asked for at each run of the command, so it sees the renderer and streamer as they
            // are then.
            TextureStreamTestContext ctx = context ? context() : TextureStreamTestContext{};
            if (!ctx.hasRenderer) return "no renderer";
            if (!ctx.streamer || !ctx.block) return "texture streaming not initialised";
            return RunTextureStreamSmokeTest(*ctx.streamer, *ctx.block, ctx.savedDataDirectory, ctx.uploader);
        });
}

} // namespace nyra::rhi
