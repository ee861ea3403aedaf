// The function symbols of the executable, read once when the crash reporter is installed,
// and the stack fingerprint computed from them. Lookup and the fingerprint are safe to call
// from the crash handler (they only read memory); loading is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    static std::unique_ptr<CrashSymbolTable> LoadExecutable();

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

// FNV-1a over the frames, innermost first: for each, the name of its function when the table
// knows it (return addresses, every frame after the first, are looked up one byte earlier so
// that a call at a function's end names that function), else its eight address bytes (least
// significant first) with the two lowest bits cleared; then the byte 0xFF. No frames give 0.
uint64_t ComputeStackFingerprint(const uint64_t* frames, size_t count, const CrashSymbolTable* symbols);

} // namespace nyra::core::crash
