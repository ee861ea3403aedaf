/*
 * Implements the common ground under the local store's documents: deriving file names, stamping
 * and checking the envelope, reading members leniently and writing files. On the way in, text is
 * read whole, parsed and matched against the expected type, and a DocumentReader then picks
 * members out of the result. On the way out, a document starts from MakeEnvelope, is filled by its
 * owner, and goes through DocumentText into an atomic write. Apart from the clock override, no
 * state is shared here; a DocumentReader carries just its first error.
 */
#include "online/private/local/LocalStore.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/Files.h"
#include "core/Log.h"

namespace nyra::online::local {

namespace detail {
uint64_t g_FixedNowSeconds = 0;
}

// Maps byte by byte, so a non-empty name keeps its length: "save 1/a" becomes "save_1_a". The
// empty name and the two dot names are handled apart because the mapping alone would not turn them
// into usable file names.
std::string SafeFileName(std::string_view name) {
    if (name.empty()) return "_";
    std::string out(name);
    for (char& c : out) {
        // Spelled-out ranges do not depend on the locale, and bytes above 127 fall outside them
        // whether char is signed or not.
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        if (!kept) c = '_';
    }
    // NOTE: "." and ".." survive the byte mapping but name the folder itself and its parent.
    if (out == ".") return "_";
    if (out == "..") return "__";
    return out;
}

uint64_t NowSeconds() {
    if (detail::g_FixedNowSeconds != 0) return detail::g_FixedNowSeconds;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count; the cast alone would turn it into a huge
    // time, so it becomes 0.
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

Json MakeEnvelope(std::string_view type) {
    Json document = Json::object();
    document["type"] = std::string(type);
    document["version"] = 1;
    return document;
}

std::string DocumentText(const Json& document) {
    // The replacing handler keeps a uid or chat line that is not UTF-8 from making dump throw.
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

StoreDocument ReadStoreDocument(const std::string& path, std::string_view type) {
    StoreDocument result;
    const std::optional<std::string> text = core::ReadWholeFile(path);
    // The status still has its initial value, Missing, so a file that cannot be read needs no
    // assignment here.
    if (!text) return result;
    try {
        result.json = Json::parse(*text);
    } catch (const Json::exception& e) {
        result.status = ReadStatus::SyntaxError;
        result.error = e.what();
        result.json = Json();
        return result;
    }
    // The order of the tests matters: the member is looked up only in an object, and its string is
    // taken by reference only once is_string has passed, since get_ref throws on another kind. A
    // top-level array or number therefore ends as Ignored.
    const auto found = result.json.is_object() ? result.json.find("type") : result.json.end();
    if (!result.json.is_object() || found == result.json.end() || !found->is_string() ||
        found->get_ref<const std::string&>() != type) {
        result.status = ReadStatus::Ignored;
        result.json = Json();
        return result;
    }
    result.status = ReadStatus::Parsed;
    return result;
}

void DocumentReader::Fail(std::string message) {
    // Later errors are dropped, so the message names the first bad member, not one that merely
    // followed from it.
    if (m_Error.empty()) m_Error = std::move(message);
}

namespace {
// The pointer leads into `object` and is good only while that value lives unchanged. A member
// holding JSON null counts as present, so the typed readers report it as an error instead of
// quietly using the fallback.
const Json* Member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
} // namespace

std::string DocumentReader::String(const Json& object, const char* key, std::string fallback) {
    const Json* value = Member(object, key);
    if (!value) return fallback;
    if (!value->is_string()) {
        Fail(fmt::format("'{}' must be a string, not {}", key, value->type_name()));
        return fallback;
    }
    return value->get<std::string>();
}

bool DocumentReader::Bool(const Json& object, const char* key, bool fallback) {
    const Json* value = Member(object, key);
    if (!value) return fallback;
    if (!value->is_boolean()) {
        Fail(fmt::format("'{}' must be a boolean, not {}", key, value->type_name()));
        return fallback;
    }
    return value->get<bool>();
}

uint64_t DocumentReader::Unsigned(const Json& object, const char* key, uint64_t fallback, uint64_t max) {
    const Json* value = Member(object, key);
    if (!value) return fallback;
    uint64_t number = 0;
    // The parser stores non-negative integers as unsigned, while a value built in code from a
    // signed integer is stored as signed; both are accepted. A fraction such as 1.0 is a float to
    // the library and fails, even when it is whole.
    if (value->is_number_unsigned()) {
        number = value->get<uint64_t>();
    } else if (value->is_number_integer() && value->get<int64_t>() >= 0) {
        number = static_cast<uint64_t>(value->get<int64_t>());
    } else {
        Fail(fmt::format("'{}' must be an unsigned integer, not {}", key,
                         value->is_number_integer() ? "a negative number" : value->type_name()));
        return fallback;
    }
    if (number > max) {
        Fail(fmt::format("'{}' is out of range ({} > {})", key, number, max));
        return fallback;
    }
    return number;
}

uint32_t DocumentReader::Unsigned32(const Json& object, const char* key, uint32_t fallback) {
    // The cast loses nothing: a number read is capped at UINT32_MAX, and the fallback starts out
    // as 32 bits.
    return static_cast<uint32_t>(Unsigned(object, key, fallback, UINT32_MAX));
}

int64_t DocumentReader::Signed(const Json& object, const char* key, int64_t fallback) {
    const Json* value = Member(object, key);
    if (!value) return fallback;
    // Must come before the is_number_integer test, which is true for unsigned values too.
    // Otherwise 9223372036854775808, one above INT64_MAX, would be converted to a negative number
    // instead of being reported.
    if (value->is_number_unsigned()) {
        const uint64_t number = value->get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX)) {
            Fail(fmt::format("'{}' is out of range ({})", key, number));
            return fallback;
        }
        return static_cast<int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<int64_t>();
    Fail(fmt::format("'{}' must be an integer, not {}", key, value->type_name()));
    return fallback;
}

bool DocumentReader::IsObject(const Json& element, const char* list) {
    // Callers test this before reading an element's members, because Member finds nothing in a
    // non-object and every field would silently take its default.
    if (element.is_object()) return true;
    Fail(fmt::format("an element of '{}' must be an object, not {}", list, element.type_name()));
    return false;
}

const Json* ArrayMember(const Json& object, const char* key) {
    const Json* value = Member(object, key);
    return value && value->is_array() ? value : nullptr;
}

const Json* ObjectMember(const Json& object, const char* key) {
    const Json* value = Member(object, key);
    return value && value->is_object() ? value : nullptr;
}

void WarnParseFailed(std::string_view where, const std::string& path, const std::string& error) {
    LogCore.Warn("{}: parse '{}' failed: {}", where, path, error);
}

std::optional<Json> ReadStoreDocumentOrWarn(const std::string& path, std::string_view type, std::string_view where) {
    StoreDocument document = ReadStoreDocument(path, type);
    if (document.status == ReadStatus::SyntaxError) WarnParseFailed(where, path, document.error);
    if (document.status != ReadStatus::Parsed) return std::nullopt;
    // The explicit move is needed because a member of a local variable is not moved by return on
    // its own.
    return std::move(document.json);
}

void KeepNextIdAboveStored(uint64_t& nextId, std::optional<uint64_t> largestStoredId) {
    // With nextId 3 and a largest stored id of 7 the counter becomes 8; with nextId 12 it stays
    // 12. A largest id of UINT64_MAX wraps the sum to 0, and the next line leaves that 0 alone
    // because the store is not empty.
    if (largestStoredId && *largestStoredId >= nextId) nextId = *largestStoredId + 1;
    if (nextId == 0 && !largestStoredId) nextId = 1;
}

bool CreateFolder(const std::string& folder, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder), ec);
    // Success is judged by the error code, since create_directories also returns false when the
    // folder already exists.
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "root/friends/ann.json" gives "root/friends". A file directly under "/" gives "", for which
    // SaveStoreDocument skips creating a folder.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool SaveStoreDocument(const std::string& path, const Json& document, std::string_view who, MkdirMessage mkdir) {
    std::string error;
    const std::string folder = FolderOf(path);
    if (!folder.empty() && !CreateFolder(folder, error)) {
        if (mkdir == MkdirMessage::PerUser) LogCore.Error("{}: mkdir failed for '{}': {}", who, path, error);
        else LogCore.Error("{}: mkdir failed: {}", who, error);
        return false;
    }
    // NOTE: the replace is atomic, so a crash half way leaves the previous document readable
    // instead of a truncated one that the next read would drop with the user's data.
    if (!core::WriteFileAtomic(path, DocumentText(document))) {
        LogCore.Error("{}: open '{}' failed", who, path);
        return false;
    }
    return true;
}

} // namespace nyra::online::local
