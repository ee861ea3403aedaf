/*
 * Writes a minidump of the crashing thread: its registers and stack, the loaded ELF modules, the
 * signal, system facts and the text of the memory map. ReserveMinidumpMemory must succeed before
 * ScanCrashModules or WriteMinidump can do their work, and PrepareMinidump fills in the facts that
 * don't depend on a crash. WriteMinidump streams the body through Writer, noting each stream's
 * position in a directory, and puts the header and directory in place last. Module scanning parses
 * the map text in g_Maps and reads ELF headers from live memory. The buffers are static and
 * shared, so scans and dumps must not overlap.
 */
#include "online/private/crash/Minidump.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "online/private/crash/SafeText.h"

namespace nyra::core::crash {
namespace {

// ---- The MDMP layout (little-endian, 4-byte packing as the format defines it) --------------

constexpr uint32_t kSignature = 0x504d444d; // "MDMP"
constexpr uint32_t kVersion = 0xa793;
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kMiscInfoStream = 15;
constexpr uint32_t kLinuxMapsStream = 0x47670009;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kContextAmd64 = 0x00100000;
constexpr uint32_t kContextControl = 0x1, kContextInteger = 0x2, kContextSegments = 0x4, kContextFloatingPoint = 0x8;
constexpr uint32_t kCvSignatureElf = 0x4270454c; // "BpEL": the record holds an ELF build id
constexpr uint32_t kMiscProcessId = 0x1;

#pragma pack(push, 4)
// An rva is a byte offset from the start of the dump file, not a memory address.
struct MDLocation {
    uint32_t dataSize;
    uint32_t rva;
};
struct MDMemoryDescriptor {
    uint64_t start;
    MDLocation memory;
};
struct MDHeader {
    uint32_t signature;
    uint32_t version;
    uint32_t streamCount;
    uint32_t streamDirectoryRva;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint64_t flags;
};
struct MDDirectory {
    uint32_t streamType;
    MDLocation location;
};
struct MDSystemInfo {
    uint16_t processorArchitecture;
    uint16_t processorLevel;
    uint16_t processorRevision;
    uint8_t numberOfProcessors;
    uint8_t productType;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    uint32_t csdVersionRva;
    uint16_t suiteMask;
    uint16_t reserved2;
    uint32_t vendorId[3];
    uint32_t versionInformation;
    uint32_t featureInformation;
    uint32_t amdExtendedCpuFeatures;
};
struct MDMiscInfo {
    uint32_t sizeOfInfo;
    uint32_t flags1;
    uint32_t processId;
    uint32_t processCreateTime;
    uint32_t processUserTime;
    uint32_t processKernelTime;
};
struct MDThread {
    uint32_t threadId;
    uint32_t suspendCount;
    uint32_t priorityClass;
    uint32_t priority;
    uint64_t teb;
    MDMemoryDescriptor stack;
    MDLocation context;
};
struct MDException {
    uint32_t code;
    uint32_t flags;
    uint64_t record;
    uint64_t address;
    uint32_t numberParameters;
    uint32_t unusedAlignment;
    uint64_t information[15];
};
struct MDExceptionStream {
    uint32_t threadId;
    uint32_t alignment;
    MDException record;
    MDLocation context;
};
struct MDModule {
    uint64_t base;
    uint32_t size;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint32_t nameRva;
    uint32_t versionInfo[13];
    MDLocation cvRecord;
    MDLocation miscRecord;
    uint64_t reserved0;
    uint64_t reserved1;
};
struct MDContextAmd64 {
    uint64_t home[6];
    uint32_t contextFlags;
    uint32_t mxCsr;
    uint16_t cs, ds, es, fs, gs, ss;
    uint32_t eflags;
    uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip;
    uint8_t fltSave[512];
    uint8_t vectorRegister[26 * 16];
    uint64_t vectorControl, debugControl, lastBranchToRip, lastBranchFromRip, lastExceptionToRip, lastExceptionFromRip;
};
#pragma pack(pop)
// These sizes go into the file as they are, so a changed field or lost packing must fail the
// build. MDModule shows why: its fields before reserved0 take 92 bytes, and natural 8-byte
// alignment would pad them to 96, making 112 instead of 108.
static_assert(sizeof(MDHeader) == 32);
static_assert(sizeof(MDDirectory) == 12);
static_assert(sizeof(MDSystemInfo) == 56);
static_assert(sizeof(MDMiscInfo) == 24);
static_assert(sizeof(MDThread) == 48);
static_assert(sizeof(MDExceptionStream) == 168);
static_assert(sizeof(MDModule) == 108);
static_assert(sizeof(MDContextAmd64) == 1232);

// Sizes the directory and goes into the header. WriteMinidump fills entries 0 to 6 by hand, so a
// new stream needs this raised too.
constexpr uint32_t kStreamCount = 7;

// ---- Working memory, set aside at install ----------------------------------------------

constexpr size_t kMapsCapacity = 4u << 20;
constexpr size_t kWriteBufferBytes = 64u << 10;
// Also sizes two local arrays in WriteMinidump: 512 * 4 + 512 * 8 = 6144 bytes of stack.
constexpr size_t kMaxModules = 512;

// Null until ReserveMinidumpMemory succeeds. The module paths point into this text, so reading the
// map again invalidates those from an earlier scan.
char* g_Maps = nullptr;
char* g_WriteBuffer = nullptr;
CrashModule g_Modules[kMaxModules];
// One page of scratch space, shared by the stack copy and ReadBuildId. WriteMinidump finishes the
// stack before it collects modules, so the two uses don't collide.
char g_Chunk[4096];

// Sequential writes through the buffer; RVAs are the bytes emitted so far.
struct Writer {
    // Must stand at offset 0 when writing starts, because `emitted` counts from there and becomes
    // the RVAs.
    int fd;
    uint32_t emitted = 0;
    size_t used = 0;
    bool failed = false;

    // Continues after short writes. A failure sticks: later flushes write nothing but still empty
    // the buffer, so Write keeps going and the caller can check `failed` once at the end.
    void Flush() {
        size_t done = 0;
        while (done < used && !failed) {
            const ssize_t n = ::write(fd, g_WriteBuffer + done, used - done);
            if (n <= 0) failed = true;
            else done += static_cast<size_t>(n);
        }
        used = 0;
    }
    void Write(const void* data, size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            if (used == kWriteBufferBytes) Flush();
            // Data larger than the free space is split: with 65500 bytes used, a 100-byte write
            // puts 36 in the buffer, flushes, then adds the other 64.
            const size_t n = size < kWriteBufferBytes - used ? size : kWriteBufferBytes - used;
            std::memcpy(g_WriteBuffer + used, bytes, n);
            used += n;
            bytes += n;
            size -= n;
            emitted += static_cast<uint32_t>(n);
        }
    }
    void Zeros(size_t size) {
        static const char kZeros[64] = {};
        while (size > 0) {
            const size_t n = size < sizeof kZeros ? size : sizeof kZeros;
            Write(kZeros, n);
            size -= n;
        }
    }
    void Align(uint32_t alignment) {
        // At 1234 bytes emitted, alignment 8 adds 6 zeros; an aligned position adds none.
        if (emitted % alignment) Zeros(alignment - emitted % alignment);
    }
    uint32_t Rva() const { return emitted; }
};

// Reads memory of this process without faulting: false for an unreadable range.
bool ReadMemory(uint64_t address, void* out, size_t size) {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // The kernel reports a bad address as an error or a short count instead of raising a signal. A
    // short count is also a failure, and `out` may then be partly filled.
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// ---- UTF-8 to UTF-16, for MINIDUMP_STRING ------------------------------------------------

// Decodes one code point (an invalid or cut sequence gives U+FFFD and advances by one byte).
uint32_t NextCodePoint(const unsigned char* s, size_t n, size_t& i) {
    const unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    size_t extra = 0;
    uint32_t cp = 0;
    // The lead byte gives the number of continuation bytes and the top bits of the value. E2 82 AC
    // starts with 2, then becomes 0x82, then 0x20AC.
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    for (size_t k = 1; k <= extra; ++k) {
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    i += extra + 1;
    static constexpr uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms, surrogate values and anything above 0x10FFFF are refused here, after the
    // whole sequence has been consumed: C0 80 decodes to 0, below 0x80, and gives one U+FFFD for
    // its two bytes.
    if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

// Writes the string record: its length in bytes, the UTF-16 units and a NUL unit.
uint32_t WriteString(Writer& w, const char* text, size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    uint32_t units = 0;
    // The length precedes the text, so a first pass counts the units. Both passes use the same
    // decoder, which keeps the count equal to what is written. The terminating NUL is not counted.
    for (size_t i = 0; i < length;) units += NextCodePoint(s, length, i) >= 0x10000 ? 2 : 1;
    w.Align(4);
    const uint32_t rva = w.Rva();
    const uint32_t bytes = units * 2;
    w.Write(&bytes, 4);
    for (size_t i = 0; i < length;) {
        const uint32_t cp = NextCodePoint(s, length, i);
        if (cp >= 0x10000) {
            // A surrogate pair carries 20 bits, 10 in each half: U+1F600 less 0x10000 is 0xF600,
            // giving D83D and DE00.
            const uint16_t hi = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
            const uint16_t lo = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            w.Write(&hi, 2);
            w.Write(&lo, 2);
        } else {
            const auto unit = static_cast<uint16_t>(cp);
            w.Write(&unit, 2);
        }
    }
    w.Zeros(2);
    return rva;
}

// ---- /proc/self/maps ---------------------------------------------------------------------

size_t ReadMaps() {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t size = 0;
    while (size < kMapsCapacity) {
        // One read may return only part of the map, so reading goes on until end, error or a full
        // buffer. Text beyond kMapsCapacity is cut off.
        const ssize_t n = ::read(fd, g_Maps + size, kMapsCapacity - size);
        if (n <= 0) break;
        size += static_cast<size_t>(n);
    }
    ::close(fd);
    return size;
}

// Stops at the first character that is not a lower-case hex digit and leaves `p` there. False
// means no digit was found. For "7f00-8000" it gives 0x7f00 and leaves `p` at the dash.
bool ParseHex(const char*& p, const char* end, uint64_t& value) {
    value = 0;
    const char* start = p;
    while (p < end) {
        const char c = *p;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        value = value << 4 | static_cast<uint64_t>(digit);
        ++p;
    }
    return p != start;
}

// Moves past the current field and the spaces after it, so `p` ends on the next field or at the
// line's end.
void SkipField(const char*& p, const char* end) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
}

// The build id of the ELF file mapped at `base`, from its PT_NOTE segments in memory.
uint32_t ReadBuildId(uint64_t base, uint8_t* out, uint32_t capacity) {
    unsigned char header[64];
    if (!ReadMemory(base, header, sizeof header)) return 0;
    // Byte 4 is the ELF class; 2 means 64-bit, the layout the fixed offsets below assume.
    if (std::memcmp(header, "\x7f" "ELF", 4) != 0 || header[4] != 2) return 0;
    uint64_t phoff;
    uint16_t phentsize, phnum;
    std::memcpy(&phoff, header + 0x20, 8);
    std::memcpy(&phentsize, header + 0x36, 2);
    std::memcpy(&phnum, header + 0x38, 2);
    // The entry size must match the 56-byte steps used below, and at most 64 entries fit in
    // `phdrs`.
    if (phentsize != 56 || phnum == 0 || phnum > 64) return 0;
    unsigned char phdrs[64 * 56];
    if (!ReadMemory(base + phoff, phdrs, static_cast<size_t>(phnum) * 56)) return 0;
    uint64_t lowestLoad = ~uint64_t{0};
    for (unsigned i = 0; i < phnum; ++i) {
        uint32_t type;
        uint64_t vaddr;
        std::memcpy(&type, phdrs + i * 56, 4);
        std::memcpy(&vaddr, phdrs + i * 56 + 0x10, 8);
        if (type == 1 /* PT_LOAD */ && vaddr < lowestLoad) lowestLoad = vaddr;
    }
    if (lowestLoad == ~uint64_t{0}) return 0;
    // The bias turns link-time addresses into run-time ones. A file linked at 0x400000 and mapped
    // there gets bias 0; one linked at 0 gets `base` itself. The mask rounds down to the page,
    // since mappings start on page boundaries.
    const uint64_t bias = base - (lowestLoad & ~uint64_t{0xFFF});
    for (unsigned i = 0; i < phnum; ++i) {
        uint32_t type;
        uint64_t vaddr, memsz;
        std::memcpy(&type, phdrs + i * 56, 4);
        std::memcpy(&vaddr, phdrs + i * 56 + 0x10, 8);
        std::memcpy(&memsz, phdrs + i * 56 + 0x28, 8);
        if (type != 4 /* PT_NOTE */) continue;
        // Only the first 4096 bytes of a note segment are searched.
        const size_t size = memsz < sizeof g_Chunk ? static_cast<size_t>(memsz) : sizeof g_Chunk;
        if (!ReadMemory(bias + vaddr, g_Chunk, size)) continue;
        size_t at = 0;
        while (at + 12 <= size) {
            uint32_t namesz, descsz, noteType;
            std::memcpy(&namesz, g_Chunk + at, 4);
            std::memcpy(&descsz, g_Chunk + at + 4, 4);
            std::memcpy(&noteType, g_Chunk + at + 8, 4);
            const size_t name = at + 12;
            // Name and descriptor are each padded to 4 bytes: namesz 4 and descsz 20 put the
            // descriptor at at + 16 and the next note at at + 36.
            const size_t desc = name + ((namesz + 3u) & ~3u);
            const size_t next = desc + ((descsz + 3u) & ~3u);
            if (next > size || next <= at) break;
            if (noteType == 3 /* NT_GNU_BUILD_ID */ && namesz == 4 && std::memcmp(g_Chunk + name, "GNU", 4) == 0) {
                // A build id longer than the caller's buffer is cut to its capacity.
                const uint32_t n = descsz < capacity ? descsz : capacity;
                std::memcpy(out, g_Chunk + desc, n);
                return n;
            }
            at = next;
        }
    }
    return 0;
}

// The ELF files mapped into the process, each from its first mapping at offset 0 to the end
// of its last mapping; the executable first.
size_t CollectModules(const char* maps, size_t size, uintptr_t anchor) {
    size_t count = 0;
    const char* p = maps;
    const char* end = maps + size;
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
        const char* q = p;
        uint64_t start = 0, stop = 0, offset = 0;
        // A line reads "start-stop permissions offset device inode path". One that doesn't parse
        // is skipped, as is one whose last field doesn't begin with '/', such as anonymous memory
        // or "[stack]".
        bool ok = ParseHex(q, lineEnd, start) && q < lineEnd && *q++ == '-' && ParseHex(q, lineEnd, stop);
        if (ok) {
            while (q < lineEnd && *q == ' ') ++q;
            SkipField(q, lineEnd); // permissions
            ok = ParseHex(q, lineEnd, offset);
            SkipField(q, lineEnd); // the rest of the offset field
            SkipField(q, lineEnd); // device
            SkipField(q, lineEnd); // inode
        }
        if (ok && q < lineEnd && *q == '/') {
            const auto length = static_cast<uint32_t>(lineEnd - q);
            CrashModule* last = count > 0 ? &g_Modules[count - 1] : nullptr;
            // Further mappings of the same file extend the module collected last. Lines without a
            // path are ignored, so they don't break this run, and a gap between two mappings
            // counts as part of the module.
            if (last && last->pathLength == length && std::memcmp(last->path, q, length) == 0 && start >= last->base) {
                if (stop > last->end) last->end = stop;
            } else if (offset == 0 && count < kMaxModules) {
                // The slot is filled first but counts only once the ELF magic is found, so a
                // mapped data file leaves it to be reused by the next candidate.
                CrashModule& m = g_Modules[count];
                m.base = start;
                m.end = stop;
                m.path = q;
                m.pathLength = length;
                m.buildIdLength = 0;
                unsigned char magic[4];
                if (ReadMemory(start, magic, 4) && std::memcmp(magic, "\x7f" "ELF", 4) == 0) {
                    m.buildIdLength = ReadBuildId(start, m.buildId, sizeof m.buildId);
                    ++count;
                }
            }
        }
        p = lineEnd + 1;
    }
    // Moves the module holding `anchor` to the front and shifts those before it up by one, keeping
    // their order. Starting at 1 is enough, as a match at 0 is already in place. Without a match
    // the map's order stays.
    for (size_t i = 1; i < count; ++i) {
        if (anchor >= g_Modules[i].base && anchor < g_Modules[i].end) {
            const CrashModule executable = g_Modules[i];
            for (size_t j = i; j > 0; --j) g_Modules[j] = g_Modules[j - 1];
            g_Modules[0] = executable;
            break;
        }
    }
    return count;
}

void FillContext(MDContextAmd64& c, const ucontext_t* uc) {
    std::memset(&c, 0, sizeof c);
    c.contextFlags = kContextAmd64 | kContextControl | kContextInteger | kContextSegments;
    // Without a signal context the registers stay zero, though the flags still announce them.
    if (!uc) return;
    const greg_t* g = uc->uc_mcontext.gregs;
    c.rax = static_cast<uint64_t>(g[REG_RAX]);
    c.rcx = static_cast<uint64_t>(g[REG_RCX]);
    c.rdx = static_cast<uint64_t>(g[REG_RDX]);
    c.rbx = static_cast<uint64_t>(g[REG_RBX]);
    c.rsp = static_cast<uint64_t>(g[REG_RSP]);
    c.rbp = static_cast<uint64_t>(g[REG_RBP]);
    c.rsi = static_cast<uint64_t>(g[REG_RSI]);
    c.rdi = static_cast<uint64_t>(g[REG_RDI]);
    c.r8 = static_cast<uint64_t>(g[REG_R8]);
    c.r9 = static_cast<uint64_t>(g[REG_R9]);
    c.r10 = static_cast<uint64_t>(g[REG_R10]);
    c.r11 = static_cast<uint64_t>(g[REG_R11]);
    c.r12 = static_cast<uint64_t>(g[REG_R12]);
    c.r13 = static_cast<uint64_t>(g[REG_R13]);
    c.r14 = static_cast<uint64_t>(g[REG_R14]);
    c.r15 = static_cast<uint64_t>(g[REG_R15]);
    c.rip = static_cast<uint64_t>(g[REG_RIP]);
    c.eflags = static_cast<uint32_t>(g[REG_EFL]);
    // Linux packs these selectors into one register slot, 16 bits each: cs lowest, then gs, then
    // fs.
    const auto csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
    c.cs = static_cast<uint16_t>(csgsfs);
    c.gs = static_cast<uint16_t>(csgsfs >> 16);
    c.fs = static_cast<uint16_t>(csgsfs >> 32);
    c.ss = 0x2b; // the user data segment of x86-64 Linux
    c.ds = c.es = 0;
    if (uc->uc_mcontext.fpregs) {
        // The kernel saves the FXSAVE image, which is the layout of the context's float area.
        std::memcpy(c.fltSave, uc->uc_mcontext.fpregs, sizeof c.fltSave);
        c.mxCsr = uc->uc_mcontext.fpregs->mxcsr;
        // The flag is set only when the float area was really filled.
        c.contextFlags |= kContextFloatingPoint;
    }
}

} // namespace

// Fills the process, processor and system facts. The thread, signal, registers, stack range, time
// stamp and executable anchor are left for the caller to set. A query that fails leaves its fields
// as they were, except the processor count, which falls back to 1.
void PrepareMinidump(MinidumpFacts& facts) {
    facts.processId = static_cast<uint32_t>(getpid());
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    facts.processorCount = cpus > 0 ? static_cast<uint32_t>(cpus) : 1;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        // The vendor text comes in the order EBX, EDX, ECX.
        facts.cpuVendor[0] = ebx;
        facts.cpuVendor[1] = edx;
        facts.cpuVendor[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        facts.cpuVersion = eax;
        facts.cpuFeatures = edx;
        unsigned family = (eax >> 8) & 0xF;
        unsigned model = (eax >> 4) & 0xF;
        // The extended fields count only for certain families. For eax 0x000906EA the family is 6,
        // the model 0xE with extension 9 becomes 0x9E, and the stepping is 0xA, so the revision is
        // 0x9E0A.
        if (family == 0xF) family += (eax >> 20) & 0xFF;
        if (family >= 6) model |= ((eax >> 16) & 0xF) << 4;
        facts.processorLevel = static_cast<uint16_t>(family);
        facts.processorRevision = static_cast<uint16_t>(model << 8 | (eax & 0xF));
    }
    utsname name{};
    if (uname(&name) == 0) {
        SafeText t(facts.osText, sizeof facts.osText);
        t.Append("Linux ");
        t.Append(name.release);
        t.Char(' ');
        t.Append(name.version);
        t.Char(' ');
        t.Append(name.machine);
        t.CString();
        // "6.1.0-18-amd64" -> 6, 1, 0
        uint32_t* parts[3] = {&facts.osMajor, &facts.osMinor, &facts.osBuild};
        const char* r = name.release;
        for (uint32_t* part : parts) {
            uint32_t v = 0;
            while (*r >= '0' && *r <= '9') v = v * 10 + static_cast<uint32_t>(*r++ - '0');
            *part = v;
            // A release with fewer parts ends here: "6.1" sets major and minor and leaves osBuild
            // alone.
            if (*r != '.') break;
            ++r;
        }
    }
}

// Calling it again after success does nothing. The globals are set only when both mappings exist,
// so a failure leaves neither behind and can be retried.
bool ReserveMinidumpMemory() {
    if (g_Maps) return true;
    // NORESERVE: the pages cost nothing until a crash writes into them.
    void* maps = mmap(nullptr, kMapsCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (maps == MAP_FAILED) return false;
    void* buffer = mmap(nullptr, kWriteBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED) {
        munmap(maps, kMapsCapacity);
        return false;
    }
    g_Maps = static_cast<char*>(maps);
    g_WriteBuffer = static_cast<char*>(buffer);
    return true;
}

// The result and its paths live in the static buffers and hold only until the next scan or
// WriteMinidump, which fills them again. Without reserved memory the count is 0.
size_t ScanCrashModules(uintptr_t anchor, const CrashModule** modules) {
    *modules = g_Modules;
    if (!g_Maps) return 0;
    return CollectModules(g_Maps, ReadMaps(), anchor);
}

bool WriteMinidump(int fd, const MinidumpFacts& facts) {
    if (!g_Maps || !g_WriteBuffer) return false;
    Writer w{fd};
    MDDirectory directory[kStreamCount] = {};
    // Holds the place of the header and directory, whose contents are known only at the end. They
    // take 32 + 7 * 12 = 116 bytes, so the context lands at 128 and, being 1232 bytes long, the
    // stack at 1360.
    w.Zeros(sizeof(MDHeader) + sizeof directory);

    // The crashing thread's registers and stack.
    MDContextAmd64 context;
    FillContext(context, facts.context);
    w.Align(16);
    const MDLocation contextLocation{sizeof context, w.Rva()};
    w.Write(&context, sizeof context);

    w.Align(16);
    const uint32_t stackRva = w.Rva();
    const uint64_t stackSize = facts.stackEnd > facts.stackStart ? facts.stackEnd - facts.stackStart : 0;
    for (uint64_t at = facts.stackStart; at < facts.stackEnd;) {
        // Page by page, so that one unreadable page (a guard) becomes zeros, not a fault.
        const uint64_t pageEnd = (at | 0xFFF) + 1;
        // Each step ends at a page boundary or the stack's end, so it fits g_Chunk: from 0x1234
        // the first step is 0xDCC bytes, up to 0x2000.
        const size_t n = static_cast<size_t>((pageEnd < facts.stackEnd ? pageEnd : facts.stackEnd) - at);
        if (!ReadMemory(at, g_Chunk, n)) std::memset(g_Chunk, 0, n);
        w.Write(g_Chunk, n);
        at += n;
    }
    const MDMemoryDescriptor stack{facts.stackStart, {static_cast<uint32_t>(stackSize), stackRva}};

    // Thread list: only the crashing thread.
    w.Align(8);
    directory[0] = {kThreadListStream, {4 + sizeof(MDThread), w.Rva()}};
    const uint32_t threadCount = 1;
    w.Write(&threadCount, 4);
    MDThread thread{};
    thread.threadId = facts.threadId;
    thread.stack = stack;
    thread.context = contextLocation;
    w.Write(&thread, sizeof thread);

    // Modules, from the memory map as it is now (libraries loaded late included).
    const size_t mapsSize = ReadMaps();
    const size_t moduleCount = CollectModules(g_Maps, mapsSize, facts.executableAnchor);
    // Names and build-id records are written before the module list, because its entries need
    // their RVAs.
    uint32_t nameRva[kMaxModules];
    MDLocation cvRecord[kMaxModules];
    for (size_t i = 0; i < moduleCount; ++i) {
        const CrashModule& m = g_Modules[i];
        nameRva[i] = WriteString(w, m.path, m.pathLength);
        w.Align(4);
        // A module without a build id still gets a record, holding just the 4-byte signature.
        cvRecord[i] = {4 + m.buildIdLength, w.Rva()};
        w.Write(&kCvSignatureElf, 4);
        w.Write(m.buildId, m.buildIdLength);
    }
    w.Align(8);
    directory[1] = {kModuleListStream, {static_cast<uint32_t>(4 + moduleCount * sizeof(MDModule)), w.Rva()}};
    const auto moduleCount32 = static_cast<uint32_t>(moduleCount);
    w.Write(&moduleCount32, 4);
    for (size_t i = 0; i < moduleCount; ++i) {
        MDModule module{};
        module.base = g_Modules[i].base;
        module.size = static_cast<uint32_t>(g_Modules[i].end - g_Modules[i].base);
        module.nameRva = nameRva[i];
        module.cvRecord = cvRecord[i];
        w.Write(&module, sizeof module);
    }

    // Memory: the stack is the only range in the dump.
    w.Align(8);
    directory[2] = {kMemoryListStream, {4 + sizeof(MDMemoryDescriptor), w.Rva()}};
    const uint32_t rangeCount = 1;
    w.Write(&rangeCount, 4);
    w.Write(&stack, sizeof stack);

    // The exception, as Linux dumps carry it: the signal number and its code.
    w.Align(8);
    directory[3] = {kExceptionStream, {sizeof(MDExceptionStream), w.Rva()}};
    MDExceptionStream exception{};
    exception.threadId = facts.threadId;
    exception.record.code = static_cast<uint32_t>(facts.signalNumber);
    exception.record.flags = static_cast<uint32_t>(facts.signalCode);
    exception.record.address = facts.faultAddress;
    exception.context = contextLocation;
    w.Write(&exception, sizeof exception);

    const uint32_t osTextRva = WriteString(w, facts.osText, SafeLength(facts.osText));
    w.Align(8);
    directory[4] = {kSystemInfoStream, {sizeof(MDSystemInfo), w.Rva()}};
    MDSystemInfo system{};
    system.processorArchitecture = kArchitectureAmd64;
    system.processorLevel = facts.processorLevel;
    system.processorRevision = facts.processorRevision;
    // The field is one byte wide, so larger counts are held at 255.
    system.numberOfProcessors = static_cast<uint8_t>(facts.processorCount > 255 ? 255 : facts.processorCount);
    system.productType = 1;
    system.majorVersion = facts.osMajor;
    system.minorVersion = facts.osMinor;
    system.buildNumber = facts.osBuild;
    system.platformId = kPlatformLinux;
    system.csdVersionRva = osTextRva;
    std::memcpy(system.vendorId, facts.cpuVendor, sizeof system.vendorId);
    system.versionInformation = facts.cpuVersion;
    system.featureInformation = facts.cpuFeatures;
    w.Write(&system, sizeof system);

    w.Align(8);
    directory[5] = {kMiscInfoStream, {sizeof(MDMiscInfo), w.Rva()}};
    const MDMiscInfo misc{sizeof(MDMiscInfo), kMiscProcessId, facts.processId, 0, 0, 0};
    w.Write(&misc, sizeof misc);

    // The memory map as text: addresses, permissions and file paths only.
    w.Align(8);
    directory[6] = {kLinuxMapsStream, {static_cast<uint32_t>(mapsSize), w.Rva()}};
    // Still the text read for the module list, so both streams describe the same moment.
    w.Write(g_Maps, mapsSize);
    w.Flush();
    // Stops before the header is written, so a body that failed never gets a valid signature.
    if (w.failed) return false;

    const MDHeader header{kSignature, kVersion, kStreamCount, sizeof(MDHeader), 0, facts.timeStamp, 0};
    char head[sizeof(MDHeader) + sizeof directory];
    std::memcpy(head, &header, sizeof header);
    std::memcpy(head + sizeof header, directory, sizeof directory);
    // pwrite goes to offset 0 whatever the current file position, so `fd` must be seekable. A
    // short write counts as failure.
    return ::pwrite(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
}

} // namespace nyra::core::crash
