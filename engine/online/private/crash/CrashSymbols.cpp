/*
 * Turns raw stack addresses into function names or module offsets, and hashes them into one
 * fingerprint per stack. LoadExecutable reads the ELF symbols through libdwfl, demangles and cuts
 * each name, and hands the entries to the constructor, which packs them into a sorted array and
 * one name buffer. LocateFrame tries that table first and the module list second. Both the
 * fingerprint and the text report go through it, so they agree on where a frame lies. The names it
 * returns point into the table or the module paths, which must outlive the result.
 */
#include "online/private/crash/CrashSymbols.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/Log.h"
#include "online/private/crash/SafeText.h"

namespace nyra::core::crash {
namespace {

// Never look for separate debug files: the executable's own table is enough, and a lookup
// could reach a debuginfod server.
int NoDebugInfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word, char**) {
    return -1;
}

// The demangler returns a malloc'd buffer, hence the copy and the free. A name it rejects, such as
// the plain C name "main", takes the same cutting step, so both kinds keep to kMaxSymbolName.
std::string Demangle(const char* name) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !demangled) return CutSymbolParameters(name);
    std::string out = CutSymbolParameters(demangled);
    std::free(demangled);
    return out;
}

// Any function of this executable: the module that holds it is the one to read.
void ExecutableAnchor() {}

} // namespace

CrashSymbolTable::CrashSymbolTable(std::vector<Entry> entries) {
    // The sort must be stable: of several entries with one start address, the first in input order
    // is the one kept below.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
    m_Items.reserve(entries.size());
    for (const Entry& e : entries) {
        // Unusable entries go before the duplicate check, so that they cannot displace a later
        // usable entry at the same address.
        if (e.size == 0 || e.name.empty()) continue;
        if (!m_Items.empty() && m_Items.back().start == e.start) continue;
        const std::string name = e.name.substr(0, kMaxSymbolName);
        // Names lie end to end without terminators and are found by offset, because m_Names may
        // reallocate as it grows. "main" then "run" gives "mainrun", with offsets 0 and 4 and
        // lengths 4 and 3.
        m_Items.push_back(Item{e.start, e.start + e.size, static_cast<uint32_t>(m_Names.size()),
                               static_cast<uint32_t>(name.size())});
        m_Names += name;
    }
}

std::unique_ptr<CrashSymbolTable> CrashSymbolTable::LoadExecutable(const std::atomic<bool>* stop) {
    static char* debugInfoPath = nullptr;
    const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, NoDebugInfo, nullptr, &debugInfoPath};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (!dwfl) {
        LogCore.Warn("CrashReporter: no symbol table ({}); stack fingerprints use addresses", dwfl_errmsg(-1));
        return nullptr;
    }
    std::vector<Entry> entries;
    const char* problem = nullptr;
    if (dwfl_linux_proc_report(dwfl, getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
        problem = "cannot list the process's modules";
    } else if (Dwfl_Module* module = dwfl_addrmodule(dwfl, reinterpret_cast<Dwarf_Addr>(&ExecutableAnchor)); !module) {
        problem = "cannot find the executable's module";
    } else {
        const int count = dwfl_module_getsymtab(module);
        if (count <= 0) problem = "the executable has no symbol table";
        entries.reserve(count > 0 ? static_cast<size_t>(count) : 0);
        // Index 0 is the reserved null entry of an ELF symbol table.
        for (int i = 1; i < count; ++i) {
            // Demangling is most of the read's cost; the flag is looked at every 512 symbols.
            if (stop && (i & 511) == 0 && stop->load(std::memory_order_relaxed)) {
                dwfl_end(dwfl);
                return nullptr;
            }
            GElf_Sym sym;
            GElf_Addr address = 0;
            const char* name = dwfl_module_getsym_info(module, i, &sym, &address, nullptr, nullptr, nullptr);
            if (!name || *name == '\0' || GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_size == 0) continue;
            entries.push_back(Entry{address, sym.st_size, Demangle(name)});
        }
    }
    // The names were copied into the entries, so the session that owns the originals can end here.
    dwfl_end(dwfl);
    if (problem) {
        LogCore.Warn("CrashReporter: {}; stack fingerprints use addresses", problem);
        return nullptr;
    }
    return std::make_unique<CrashSymbolTable>(std::move(entries));
}

// The search leaves `lo` as the number of items that start at or before the address, so the
// candidate is the one before it. With starts 0x1000 and 0x1040, address 0x1050 gives lo = 2 and
// item 1. An address in a gap after that item's end gives null and leaves `length` untouched.
const char* CrashSymbolTable::Lookup(uint64_t address, size_t& length) const {
    size_t lo = 0, hi = m_Items.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (m_Items[mid].start <= address) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return nullptr;
    const Item& item = m_Items[lo - 1];
    if (address >= item.end) return nullptr;
    length = item.length;
    return m_Names.data() + item.offset;
}

std::string CutSymbolParameters(std::string_view name) {
    // Trailing qualifiers of a member function come after its parameter list.
    std::string_view s = name;
    // GCC's split-off parts: "f(int) [clone .cold]".
    if (const size_t clone = s.find(" [clone "); clone != std::string_view::npos) s = s.substr(0, clone);
    const std::string_view whole = s;
    // Qualifiers can be stacked, so passes repeat until one removes nothing: "f() const &" loses "
    // &" first, then " const".
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (std::string_view q : {" const", " volatile", " &&", " &", " noexcept"}) {
            if (s.size() > q.size() && s.substr(s.size() - q.size()) == q) {
                s.remove_suffix(q.size());
                trimmed = true;
            }
        }
    }
    if (!s.empty() && s.back() == ')') {
        int depth = 0;
        // Scanning back to the matching parenthesis copes with nested ones: "f(void (*)(int))" is
        // cut at index 1, leaving "f".
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == ')') ++depth;
            else if (s[i] == '(' && --depth == 0) {
                // "operator()" keeps its own parentheses.
                if (i > 0) s = s.substr(0, i);
                break;
            }
        }
    } else {
        // Without a parameter list the stripped endings may belong to the name itself, so they are
        // put back.
        s = whole;
    }
    return std::string(s.substr(0, kMaxSymbolName));
}

FrameOrigin LocateFrame(uint64_t frame, bool returnAddress, const CrashSymbolTable* symbols, const CrashModule* modules,
                        size_t moduleCount) {
    FrameOrigin origin;
    const uint64_t lookupAt = returnAddress ? frame - 1 : frame;
    size_t length = 0;
    if (const char* name = symbols ? symbols->Lookup(lookupAt, length) : nullptr; name && length > 0) {
        origin.symbol = name;
        origin.symbolLength = length < kMaxSymbolName ? length : kMaxSymbolName;
        return origin;
    }
    for (size_t i = 0; i < moduleCount; ++i) {
        const CrashModule& m = modules[i];
        if (lookupAt < m.base || lookupAt >= m.end) continue;
        size_t start = m.pathLength;
        while (start > 0 && m.path[start - 1] != '/') --start;
        origin.module = m.path + start;
        origin.moduleLength = m.pathLength - start;
        // The module is chosen with lookupAt, but the offset is taken from the frame itself: base
        // 0x7000 and frame 0x7234 give 0x234.
        origin.offset = frame - m.base;
        break;
    }
    return origin;
}

uint64_t ComputeStackFingerprint(const uint64_t* frames, size_t count, const CrashSymbolTable* symbols,
                                 const CrashModule* modules, size_t moduleCount) {
    if (count == 0) return 0;
    uint64_t h = 0xcbf29ce484222325ull;
    auto feed = [&h](uint8_t byte) {
        h ^= byte;
        h *= 0x100000001b3ull;
    };
    auto feedWord = [&feed](uint64_t value) {
        // Addresses that differ only in their two lowest bits hash alike: 0x1237 is fed as 0x1234.
        value &= ~uint64_t{3};
        for (int b = 0; b < 8; ++b) feed(static_cast<uint8_t>(value >> (8 * b)));
    };
    for (size_t i = 0; i < count; ++i) {
        const FrameOrigin origin = LocateFrame(frames[i], i > 0, symbols, modules, moduleCount);
        if (origin.symbol) {
            for (size_t j = 0; j < origin.symbolLength; ++j) feed(static_cast<uint8_t>(origin.symbol[j]));
        } else if (origin.module) {
            // Address-space randomisation moves a module, never a frame inside it.
            for (size_t j = 0; j < origin.moduleLength; ++j) feed(static_cast<uint8_t>(origin.module[j]));
            feed('+');
            feedWord(origin.offset);
        } else {
            feedWord(frames[i]);
        }
        // The end mark keeps frame boundaries in the hash: without it, the names "ab", "c" and
        // "a", "bc" would feed the same bytes.
        feed(0xFF);
    }
    return h;
}

size_t FormatCrashFrames(const uint64_t* frames, size_t count, const CrashSymbolTable* symbols,
                         const CrashModule* modules, size_t moduleCount, char* out, size_t capacity) {
    SafeText text(out, capacity);
    for (size_t i = 0; i < count; ++i) {
        const FrameOrigin origin = LocateFrame(frames[i], i > 0, symbols, modules, moduleCount);
        text.Char('#');
        // Two calls pad to two digits: frame 7 prints "07", frame 12 prints "12".
        text.Decimal(i / 10);
        text.Decimal(i % 10);
        text.Append(" 0x");
        text.Hex(frames[i], 16);
        if (origin.symbol) {
            text.Char(' ');
            text.Append(origin.symbol, origin.symbolLength);
        } else if (origin.module) {
            text.Char(' ');
            text.Append(origin.module, origin.moduleLength);
            text.Append("+0x");
            text.Hex(origin.offset);
        }
        text.Char('\n');
    }
    return text.Size();
}

} // namespace nyra::core::crash
