#include "asset/AstcEncoder.h"

#include <astcenc.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/JobSystem.h"

namespace nyra::asset {
namespace {

struct ContextDeleter {
    void operator()(astcenc_context* context) const { astcenc_context_free(context); }
};
using ContextPtr = std::unique_ptr<astcenc_context, ContextDeleter>;

// Setting a context up costs several milliseconds (its block-mode and partition tables), so a
// cook of many images keeps the last one of each kind. A caller takes the context out while it
// encodes and puts it back afterwards, so two callers never share one.
struct ContextKey {
    uint32_t blockX, blockY;
    bool perceptual;
    unsigned threads;
    bool operator==(const ContextKey&) const = default;
};

class ContextCache {
public:
    ContextPtr Take(const ContextKey& key) {
        std::lock_guard lock(m_Mutex);
        for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it)
            if (it->first == key) {
                ContextPtr context = std::move(it->second);
                m_Entries.erase(it);
                return context;
            }
        return nullptr;
    }
    void Give(const ContextKey& key, ContextPtr context) {
        std::lock_guard lock(m_Mutex);
        if (m_Entries.size() >= kKept) m_Entries.erase(m_Entries.begin());
        m_Entries.emplace_back(key, std::move(context));
    }

private:
    static constexpr size_t kKept = 4;
    std::mutex m_Mutex;
    std::vector<std::pair<ContextKey, ContextPtr>> m_Entries;
};

ContextCache& Contexts() {
    static ContextCache cache;
    return cache;
}

unsigned ThreadCount(unsigned requested) {
    if (requested != 0) return requested;
    core::JobSystem& jobs = core::JobSystem::Get();
    return jobs.IsRunning() ? jobs.GetWorkerCount() + 1 : 1;
}

} // namespace

bool EncodeAstcChain(std::span<const MipLevel> levels, const AstcEncodeOptions& options, std::vector<BlockLevel>& out,
                     std::string& error) {
    out.clear();
    const unsigned threads = ThreadCount(options.threads);
    const ContextKey key{options.blockX, options.blockY, options.perceptual, threads};
    ContextPtr context = Contexts().Take(key);
    if (!context) {
        astcenc_config config{};
        const unsigned flags = options.perceptual ? ASTCENC_FLG_USE_PERCEPTUAL : 0;
        astcenc_error status =
            astcenc_config_init(ASTCENC_PRF_LDR, options.blockX, options.blockY, 1, ASTCENC_PRE_MEDIUM, flags, &config);
        if (status != ASTCENC_SUCCESS) {
            error = astcenc_get_error_string(status);
            return false;
        }
        astcenc_context* raw = nullptr;
        status = astcenc_context_alloc(&config, threads, &raw);
        if (status != ASTCENC_SUCCESS) {
            error = astcenc_get_error_string(status);
            return false;
        }
        context.reset(raw);
    }
    const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};

    std::vector<BlockLevel> result;
    result.reserve(levels.size());
    for (const MipLevel& level : levels) {
        BlockLevel blocks;
        blocks.width = level.width;
        blocks.height = level.height;
        const size_t blockCount = size_t((level.width + options.blockX - 1) / options.blockX) *
                                  ((level.height + options.blockY - 1) / options.blockY);
        blocks.blocks.resize(blockCount * 16);
        // The library reads the level through this image; it writes nothing to it.
        void* slice = const_cast<uint8_t*>(level.pixels.data());
        astcenc_image image{level.width, level.height, 1, ASTCENC_TYPE_U8, &slice};

        std::atomic<int> firstError{ASTCENC_SUCCESS};
        auto run = [&](unsigned index) {
            const astcenc_error e = astcenc_compress_image(context.get(), &image, &swizzle, blocks.blocks.data(),
                                                           blocks.blocks.size(), index);
            int expected = ASTCENC_SUCCESS;
            if (e != ASTCENC_SUCCESS) firstError.compare_exchange_strong(expected, e);
        };
        // NOTE: the library hands out blocks to whichever of its thread indices asks, and an index
        // that arrives after the work is done returns at once, so the jobs need not all run at
        // the same time.
        std::vector<core::JobCounterPtr> pending;
        pending.reserve(threads);
        core::JobSystem& jobs = core::JobSystem::Get();
        // WARNING: the jobs write into `blocks`; every submitted one is waited for before anything
        // can unwind past it.
        try {
            for (unsigned index = 1; index < threads; ++index)
                pending.push_back(jobs.Submit([&run, index] { run(index); }));
        } catch (...) {
            for (const core::JobCounterPtr& counter : pending) jobs.Wait(counter);
            throw;
        }
        run(0);
        for (const core::JobCounterPtr& counter : pending) jobs.Wait(counter);
        astcenc_compress_reset(context.get());
        if (firstError.load() != ASTCENC_SUCCESS) {
            error = astcenc_get_error_string(static_cast<astcenc_error>(firstError.load()));
            return false;
        }
        result.push_back(std::move(blocks));
    }
    Contexts().Give(key, std::move(context));
    out = std::move(result);
    return true;
}

} // namespace nyra::asset
