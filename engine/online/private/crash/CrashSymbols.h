// The function symbols of the executable, read once when the crash reporter is installed,
// and the stack fingerprint computed from them. Lookup and the fingerprint are safe to call
// from the crash handler (they only read memory); loading is not.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "online/private/crash/Minidump.h"

namespace nyra::core::crash {

// At most this many characters of a symbol name take part in the fingerprint.
inline constexpr size_t kMaxSymbolName = 256;

class CrashSymbolTable {
public:
    struct Entry {
        uint64_t start = 0; // run-time address
        uint64_t size = 0;
        std::string name;   // as it is to be shown and hashed
    };

    // A table of these entries (tests use made-up ones). Overlapping entries keep the first
    // at each start address.
    explicit CrashSymbolTable(std::vector<Entry> entries);

    // The function symbols of the running executable's ELF symbol table (libdw), demangled,
    // parameters cut, at most 256 characters, at their run-time addresses. Null (with one
    // Core warning) when the table cannot be read. Nothing is fetched from the network.
    // A `stop` that turns true while the symbols are read ends the read early: null, no warning.
    static std::unique_ptr<CrashSymbolTable> LoadExecutable(const std::atomic<bool>* stop = nullptr);

    // The name of the function holding the address and its length, or null. Signal-safe.
    const char* Lookup(uint64_t address, size_t& length) const;
    size_t Count() const { return m_Items.size(); }

private:
    struct Item {
        uint64_t start;
        uint64_t end;
        uint32_t offset;
        uint32_t length;
    };
    std::vector<Item> m_Items; // sorted by start
    std::string m_Names;
};

// A demangled name without its parameter list and what follows it: "ns::A::f(int) const" is
// "ns::A::f", "(anonymous namespace)::g()" is "(anonymous namespace)::g", "operator()(int)"
// is "operator()". Cut to kMaxSymbolName characters.
std::string CutSymbolParameters(std::string_view demangled);

// Where one frame lies: the function the symbol table names, else the module holding it
// (its file name) and the offset inside that module, else nothing known. Return addresses,
// every frame after the first, are looked up one byte earlier, so that a call at a function's
// end names that function. Signal-safe.
struct FrameOrigin {
    const char* symbol = nullptr; // not terminated
    size_t symbolLength = 0;
    const char* module = nullptr; // the file name, not terminated
    size_t moduleLength = 0;
    uint64_t offset = 0; // the frame's address minus the module's base
};
FrameOrigin LocateFrame(uint64_t frame, bool returnAddress, const CrashSymbolTable* symbols, const CrashModule* modules,
                        size_t moduleCount);

// FNV-1a over the frames, innermost first: for each, the name of its function when the table
// knows it; else, inside a module, the module's file name, "+" and the eight bytes of the
// offset (least significant first), which stay the same wherever the module was loaded; else
// the frame's eight address bytes; offsets and addresses with their two lowest bits cleared.
// Then the byte 0xFF. No frames give 0. Signal-safe.
uint64_t ComputeStackFingerprint(const uint64_t* frames, size_t count, const CrashSymbolTable* symbols,
                                 const CrashModule* modules = nullptr, size_t moduleCount = 0);

// The frames as lines of the text report: "#00 0x<address> <function>", or
// "#01 0x<address> <module>+0x<offset>", or "#02 0x<address>" alone; each ended by a line
// feed. Returns the length written (cut at capacity). Signal-safe.
size_t FormatCrashFrames(const uint64_t* frames, size_t count, const CrashSymbolTable* symbols,
                         const CrashModule* modules, size_t moduleCount, char* out, size_t capacity);

} // namespace nyra::core::crash
