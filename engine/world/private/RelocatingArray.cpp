#include "world/RelocatingArray.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace nyra::core {

namespace {
constexpr size_t kPageBytes = 4096;
size_t MappedBytes(size_t bytes) { return (bytes + kPageBytes - 1) & ~(kPageBytes - 1); }
bool IsMapped(size_t bytes) { return bytes >= kMappedBlockBytes; }
} // namespace

// NOTE: malloc's own large blocks would do the same only until its adaptive threshold rises
// past them (after the first large free), and from then on realloc copies every doubling and
// faults in the fresh copy; a table of a million entities grown that way touches twice its size.
void* GrowBlock(void* block, size_t blockBytes, size_t newBytes) {
    void* grown = nullptr;
    if (!IsMapped(newBytes)) {
        grown = std::realloc(block, newBytes ? newBytes : 1); // never 0: realloc may free then
    } else if (block && IsMapped(blockBytes)) {
        grown = mremap(block, MappedBytes(blockBytes), MappedBytes(newBytes), MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) grown = nullptr;
    } else {
        grown = mmap(nullptr, MappedBytes(newBytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED) {
            grown = nullptr;
        } else if (block) {
            std::memcpy(grown, block, blockBytes);
            std::free(block);
        }
    }
    if (!grown) throw std::bad_alloc();
    // A large table is walked end to end every frame: huge pages spare those walks most of
    // their TLB misses and a fresh table most of its page faults. Only a hint; the price is
    // that untouched capacity may be faulted in 2 MiB at a time.
    if (IsMapped(newBytes)) madvise(grown, MappedBytes(newBytes), MADV_HUGEPAGE);
    return grown;
}

void FreeBlock(void* block, size_t bytes) {
    if (!block) return;
    if (IsMapped(bytes)) munmap(block, MappedBytes(bytes));
    else std::free(block);
}

} // namespace nyra::core
