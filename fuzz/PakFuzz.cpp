// Feeds arbitrary bytes to the pak reader as a file, then reads every entry it accepted.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/PakMount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("pakfuzz", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0) return 0;
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);

    nyra::core::PakMount pak;
    if (!pak.Open(path)) return 0;
    for (const auto& [name, entry] : pak.Entries()) {
        const auto bytes = pak.ReadEntry(entry);
        if (bytes && bytes->size() != entry.uncompressedSize) __builtin_trap();
    }
    return 0;
}
