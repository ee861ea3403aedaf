// What every document of the local online store shares: file names made safe, the
// "type"/"version" envelope, reading with defaults and one message per broken document, and
// writing through an atomic replace. The facets of LocalStubProvider build on these.
//
// A document is one JSON object holding "type" (the facet's type name; any other makes the
// reader ignore the document) and "version" (written as 1, never examined) beside the facet's
// own members. It is written with its keys in byte order, indented by two spaces, no line
// break after the closing brace. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nyra::online::local {

using Json = nlohmann::json;

// A user id or slot name as one file-name component: "A"-"Z", "a"-"z", "0"-"9", ".", "_" and
// "-" are kept, every other byte (each byte of a multi-byte character too) becomes "_". The
// empty name gives "_", and the names "." and ".." give "_" and "__", so no name can reach the
// folder above. Not reversible: "a/b" and "a:b" share "a_b".
std::string SafeFileName(std::string_view name);

// Whole seconds since 1970-01-01 UTC from the system clock.
uint64_t NowSeconds();

// {"type": type, "version": 1}.
Json MakeEnvelope(std::string_view type);

// The document as it is written: sorted keys, two-space indent, no final line break. Text that
// is not UTF-8 is written with U+FFFD in place of each bad byte sequence.
std::string DocumentText(const Json& document);

enum class ReadStatus : uint8_t {
    Missing,     // no file, or it cannot be opened: the defaults stay, nothing is reported
    Ignored,     // not an object, or no "type" of the expected name: ignored without a message
    Parsed,      // `json` holds the document
    SyntaxError, // `error` holds the JSON library's message
};

struct StoreDocument {
    ReadStatus status = ReadStatus::Missing;
    Json json;
    std::string error;
};

// Reads and parses the file at `path` and checks its "type". Logs nothing.
StoreDocument ReadStoreDocument(const std::string& path, std::string_view type);

// ReadStoreDocument for a facet's loader: the document when it parsed, else nothing; a syntax
// error gets the reading warning under `where` (see WarnParseFailed).
std::optional<Json> ReadStoreDocumentOrWarn(const std::string& path, std::string_view type, std::string_view where);

// A hand-edited "nextId" at or below a stored id would make Create hand out a taken id, so the
// counter goes on above `largestStoredId` (0 once every id is used); an empty store whose
// counter ran out starts again at 1.
void KeepNextIdAboveStored(uint64_t& nextId, std::optional<uint64_t> largestStoredId);

// Reads a document's fields with defaults. A field of the wrong JSON type (or out of the
// field's range) is an error: the first one is kept, and from then on Failed() is true.
// Reading goes on returning what it finds, so callers check Failed() before they keep a value
// and stop there; whatever they kept before the error stays.
class DocumentReader {
public:
    bool Failed() const { return !m_Error.empty(); }
    const std::string& Error() const { return m_Error; }
    void Fail(std::string message);

    // The member, or `fallback` when it is missing or of the wrong type.
    std::string String(const Json& object, const char* key, std::string fallback = {});
    bool Bool(const Json& object, const char* key, bool fallback);
    // A non-negative integer not above `max`.
    uint64_t Unsigned(const Json& object, const char* key, uint64_t fallback, uint64_t max = UINT64_MAX);
    uint32_t Unsigned32(const Json& object, const char* key, uint32_t fallback);
    int64_t Signed(const Json& object, const char* key, int64_t fallback);

    // True when a list element is an object; otherwise the reading fails.
    bool IsObject(const Json& element, const char* list);

private:
    std::string m_Error;
};

// The member when it is present and of that kind, else null; a member of another kind is
// skipped without a message.
const Json* ArrayMember(const Json& object, const char* key);
const Json* ObjectMember(const Json& object, const char* key);

// Logs the reading warning "<where>: parse '<path>' failed: <error>" in "Core".
void WarnParseFailed(std::string_view where, const std::string& path, const std::string& error);

// Creates the folder and its missing parents; on failure `error` holds the system's text.
bool CreateFolder(const std::string& folder, std::string& error);

// The folder part of a store path ("" when it has no "/").
std::string FolderOf(const std::string& path);

// How a failed folder creation is reported: a per-user document names itself, a shared one
// only the system error.
enum class MkdirMessage : uint8_t { PerUser, Shared };

// Writes the document at `path` after creating its folder, replacing the old file atomically
// (an interrupted write leaves the old document whole). Failures are logged as errors in
// "Core": "<who>: mkdir failed for '<path>': <error>" (PerUser) or "<who>: mkdir failed:
// <error>" (Shared), and "<who>: open '<path>' failed". `who` is the writer, such as
// "LocalStubFriendsService::SaveToDisk".
bool SaveStoreDocument(const std::string& path, const Json& document, std::string_view who, MkdirMessage mkdir);

namespace detail {
// Test seam: when not 0, NowSeconds returns this instead of the system clock.
extern uint64_t g_FixedNowSeconds;
}

} // namespace nyra::online::local
