/*
 * Provides find, match, gmatch and gsub for Lua strings through a backtracking matcher whose work
 * is charged to the script's tick budget. Each function sets up a MatchState on its own stack
 * frame and calls Match at one start position after another, then pushes the captures it gathered.
 * Match counts nesting depth and passes on to MatchItems, which comes back to Match through the
 * capture and repetition helpers. The capture level and depth must be reset before every attempt,
 * while the step count runs on through the whole call.
 */
#include "scripting/private/LuaPatterns.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <lua.hpp>

#include "scripting/private/LuaContext.h"

// NOTE: a Lua error leaves these functions by a long jump. Nothing on the matcher's path owns a
// resource or has a destructor, so nothing is skipped when it does.

namespace nyra::scripting {
namespace {

constexpr char kEscape = '%';
constexpr int kMaxCaptures = 32;      // as LuaJIT: "too many captures" past it
constexpr int kMaxMatchDepth = 200;   // as LuaJIT: "pattern too complex" past it
// These two marks stand in for a capture's length and are negative so that no real length can
// equal them. This one means the "(" has been passed but its ")" has not.
constexpr ptrdiff_t kCapUnfinished = -1;
// Marks an empty "()" capture, which yields a position in the subject instead of text.
constexpr ptrdiff_t kCapPosition = -2;
// Matching steps that cost as much budget as the interpreter's count-hook interval.
constexpr unsigned kStepsPerTick = 1000;
// Bytes a plain find scans for one tick (the search is linear in them).
constexpr size_t kPlainBytesPerTick = 64 * 1024;
// Bytes of gsub's result that cost one tick, as a string function's result does.
constexpr size_t kResultBytesPerTick = 64 * 1024;

// The state of one library call. The capture array is not initialised: only the entries below
// `level` hold anything.
struct MatchState {
    // Needed after matching has moved on, for position captures and for the test of the character
    // before a "%f".
    const char* srcInit;
    const char* srcEnd;
    lua_State* L;
    // May be null, in which case no budget is charged and no C stack check is made.
    LuaContext* context;
    int level;
    // Match calls now in progress, nested inside each other; it limits how much C stack a pattern
    // can use.
    int depth;
    unsigned steps;
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[kMaxCaptures];
};

// Must be called wherever the matcher can loop, since this is what lets the budget stop a slow
// pattern. Every 1000th step costs a tick; a remainder below 1000 at the end of a call is not
// charged. When the budget is spent, control leaves by a Lua error.
void Step(MatchState* ms) {
    if (++ms->steps < kStepsPerTick) return;
    ms->steps = 0;
    if (ms->context && !ms->context->ChargeTicks(1)) RaiseBudgetError(ms->L);
}

// ASCII classes, as LuaJIT's (no locale).
bool IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsLower(int c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool IsControl(int c) { return c < 32 || c == 127; }
bool IsSpace(int c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsPunct(int c) { return c > 32 && c < 127 && !IsAlpha(c) && !IsDigit(c); }
bool IsHex(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int Lower(int c) { return IsUpper(c) ? c - 'A' + 'a' : c; }

// Bytes above 127 must not turn negative, or the class tests and the comparison of range ends
// would go wrong.
unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

// The lower-case letter selects the class and an upper-case one inverts it, so "%D" accepts
// whatever "%d" refuses. An escaped character that names no class stands for itself, as in "%.".
bool MatchClass(int c, int cl) {
    bool result;
    switch (Lower(cl)) {
    case 'a': result = IsAlpha(c); break;
    case 'c': result = IsControl(c); break;
    case 'd': result = IsDigit(c); break;
    case 'l': result = IsLower(c); break;
    case 'p': result = IsPunct(c); break;
    case 's': result = IsSpace(c); break;
    case 'u': result = IsUpper(c); break;
    case 'w': result = IsAlpha(c) || IsDigit(c); break;
    case 'x': result = IsHex(c); break;
    case 'z': result = c == 0; break;
    default: return cl == c;
    }
    return IsLower(cl) ? result : !result;
}

// Returns the position just after one single-character item, where a quantifier may stand: for
// "%a+" that is the '+', for "[^%]x]*" the '*'. It relies on the pattern's terminating zero to
// notice a pattern that is cut short.
const char* ClassEnd(MatchState* ms, const char* p) {
    switch (*p++) {
    case kEscape:
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^') p++;
        // The body runs once before the test, so a ']' directly after '[' or "[^" belongs to the
        // set: "[]]" matches a ']'.
        do { // look for the ']'
            if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && *p != '\0') p++; // skip escapes such as "%]"
        } while (*p != ']');
        return p + 1;
    default: return p;
    }
}

// `p` points at the '[' and `ec` at the closing ']'. `sig` is the answer for a character found in
// the set: true normally, false after '^'.
bool MatchBracketClass(int c, const char* p, const char* ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            p++;
            if (MatchClass(c, Byte(p))) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            // A range includes both ends. It needs a character after the '-' that is still inside
            // the set, so in "[a-]" the '-' is an ordinary member.
            p += 2;
            if (Byte(p - 2) <= c && c <= Byte(p)) return sig;
        } else if (Byte(p) == c) {
            return sig;
        }
    }
    return !sig;
}

// Tests one subject byte against the item from `p` to `ep`. Callers must first make sure that a
// byte is left, since '.' accepts any value, zero included.
bool SingleMatch(int c, const char* p, const char* ep) {
    switch (*p) {
    case '.': return true;
    case kEscape: return MatchClass(c, Byte(p + 1));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return Byte(p) == c;
    }
}

const char* Match(MatchState* ms, const char* s, const char* p);

// `p` points at the two delimiters after "%b". On "(a(b)c)" with "()" the count goes 1, 2, 1, 0,
// and the result lies after the last ')'. Running out of subject first is a plain failure.
const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
    if (*p == '\0' || *(p + 1) == '\0') luaL_error(ms->L, "unbalanced pattern");
    if (*s != *p) return nullptr;
    const char open = *p, close = *(p + 1);
    int count = 1;
    while (++s < ms->srcEnd) {
        Step(ms);
        // The closing character is tested first, so equal delimiters work: with two quote marks
        // the next quote ends the match.
        if (*s == close) {
            if (--count == 0) return s + 1;
        } else if (*s == open) {
            count++;
        }
    }
    return nullptr;
}

// Counts how often the item fits, then tries the rest of the pattern from the longest run down.
// For "a*ab" on "aaab" the run is 3, which leaves no 'a' for the rest; with 2 the rest matches
// "ab".
const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    // Signed, so that the second loop can pass zero repetitions and stop at -1.
    ptrdiff_t i = 0;
    while (s + i < ms->srcEnd && SingleMatch(Byte(s + i), p, ep)) {
        Step(ms);
        i++;
    }
    // Longest first, one repetition fewer each time.
    while (i >= 0) {
        if (const char* result = Match(ms, s + i, ep + 1)) return result;
        i--;
    }
    return nullptr;
}

// The lazy counterpart of MaxExpand: the rest of the pattern is tried first, and one more
// repetition is taken only when that fails. The steps are counted inside Match.
const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        if (const char* result = Match(ms, s, ep + 1)) return result;
        if (s < ms->srcEnd && SingleMatch(Byte(s), p, ep)) s++;
        else return nullptr;
    }
}

// Opens the next capture slot and matches the remaining pattern. `what` is kCapPosition for "()"
// and kCapUnfinished for a capture still to be closed.
const char* StartCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
    const int level = ms->level;
    if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char* result = Match(ms, s, p);
    // Gives the slot back on failure, so another path through the pattern starts with the captures
    // as they were.
    if (!result) ms->level--;
    return result;
}

// Searches from the newest capture down, so a ')' closes the innermost one still open.
int CaptureToClose(MatchState* ms) {
    for (int level = ms->level - 1; level >= 0; level--)
        if (ms->capture[level].len == kCapUnfinished) return level;
    // luaL_error does not return; the return only satisfies the compiler.
    return luaL_error(ms->L, "invalid pattern capture");
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
    const int l = CaptureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* result = Match(ms, s, p);
    // Opened again on failure, so that a shorter or longer repetition inside the capture can close
    // it at another place.
    if (!result) ms->capture[l].len = kCapUnfinished;
    return result;
}

const char* MatchCapture(MatchState* ms, const char* s, int l) {
    // "%1" becomes index 0. "%0" becomes -1 and is refused below, like a capture that is not
    // opened or not closed yet.
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished) luaL_error(ms->L, "invalid capture index");
    // A position capture holds -2, which turns into a huge unsigned length; the size test then
    // fails and the item simply does not match.
    const size_t length = static_cast<size_t>(ms->capture[l].len);
    if (static_cast<size_t>(ms->srcEnd - s) >= length && std::memcmp(ms->capture[l].init, s, length) == 0)
        return s + length;
    return nullptr;
}

// Returns the end of the match, or null. Items with only one way to go on are handled by the loop;
// captures and repetitions, which may have to be undone, call Match and so add depth.
const char* MatchItems(MatchState* ms, const char* s, const char* p) {
    for (;;) { // the loop takes the tail positions without nesting
        Step(ms);
        switch (*p) {
        case '(':
            if (*(p + 1) == ')') return StartCapture(ms, s, p + 2, kCapPosition);
            return StartCapture(ms, s, p + 1, kCapUnfinished);
        case ')': return EndCapture(ms, s, p + 1);
        case '\0': return s; // the end of the pattern: matched
        case '$':
            // '$' is an anchor only as the last character of the pattern; elsewhere it falls
            // through and matches itself.
            if (*(p + 1) == '\0') return s == ms->srcEnd ? s : nullptr;
            break;
        case kEscape:
            if (*(p + 1) == 'b') {
                s = MatchBalance(ms, s, p + 2);
                if (!s) return nullptr;
                // Skips "%b" and its two delimiters.
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f') {
                p += 2;
                if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = ClassEnd(ms, p);
                // The frontier "%f[set]" matches between a character outside the set and one
                // inside it, and consumes nothing. The start of the subject counts as a preceding
                // zero byte, so "%f[%a]" also matches before a word that opens the text. At the
                // end, the byte read is the string's terminating zero.
                const char previous = s == ms->srcInit ? '\0' : *(s - 1);
                if (MatchBracketClass(static_cast<unsigned char>(previous), p, ep - 1) ||
                    !MatchBracketClass(Byte(s), p, ep - 1))
                    return nullptr;
                p = ep;
                continue;
            }
            if (IsDigit(Byte(p + 1))) {
                s = MatchCapture(ms, s, Byte(p + 1));
                if (!s) return nullptr;
                p += 2;
                continue;
            }
            break;
        default: break;
        }
        // A single-character item with its quantifier.
        const char* ep = ClassEnd(ms, p);
        // The end test comes first, so at the end of the subject an item never matches but '?',
        // '*' and '-' can still take zero repetitions.
        const bool m = s < ms->srcEnd && SingleMatch(Byte(s), p, ep);
        switch (*ep) {
        case '?':
            if (m) {
                // Matching with the character is tried first; if the rest then fails, the loop
                // goes on without it.
                if (const char* result = Match(ms, s + 1, ep + 1)) return result;
            }
            p = ep + 1;
            continue;
        case '*': return MaxExpand(ms, s, p, ep);
        // One repetition is required and already tested; any more are handled as for '*'.
        case '+': return m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
        case '-': return MinExpand(ms, s, p, ep);
        default:
            if (!m) return nullptr;
            s++;
            p = ep;
            continue;
        }
    }
}

// Every nested attempt has to pass through here so that the depth limit holds. After an error the
// depth is not counted down, which does no harm because the whole MatchState is given up.
const char* Match(MatchState* ms, const char* s, const char* p) {
    if (++ms->depth > kMaxMatchDepth) luaL_error(ms->L, "pattern too complex");
    const char* result = MatchItems(ms, s, p);
    ms->depth--;
    return result;
}

void PushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
    // A pattern without captures treats the whole match as its first one, so index 0 is allowed
    // and any higher index is an error.
    if (i >= ms->level) {
        if (i != 0) luaL_error(ms->L, "invalid capture index");
        lua_pushlstring(ms->L, s, static_cast<size_t>(e - s)); // the whole match
        return;
    }
    const ptrdiff_t length = ms->capture[i].len;
    if (length == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
    // Positions are given to Lua counted from 1.
    if (length == kCapPosition) lua_pushinteger(ms->L, ms->capture[i].init - ms->srcInit + 1);
    else lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(length));
}

// A null `s` tells it not to add the whole match: find does this because it has already returned
// the start and end positions.
int PushCaptures(MatchState* ms, const char* s, const char* e) {
    const int count = (ms->level == 0 && s) ? 1 : ms->level;
    // Lua guarantees a C function only a limited number of free stack slots, and a pattern may
    // have up to 32 captures.
    luaL_checkstack(ms->L, count, "too many captures");
    for (int i = 0; i < count; i++) PushOneCapture(ms, i, s, e);
    return count;
}

void BeginState(MatchState* ms, lua_State* L, const char* s, size_t length) {
    ms->L = L;
    // Fetched once per call, since Step needs it often.
    ms->context = ContextOf(L);
    ms->srcInit = s;
    ms->srcEnd = s + length;
    ms->level = 0;
    ms->depth = 0;
    ms->steps = 0;
}

// As LuaJIT: any of "^$*+?.([%-" anywhere in the pattern, NULs included, makes it a pattern.
bool HasSpecials(const char* p, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (p[i] != '\0' && std::strchr("^$*+?.([%-", p[i])) return true;
    return false;
}

// An argument as LuaJIT's library reads a 32-bit integer: truncated toward zero, and any number
// outside the 32-bit range (NaN too) as the smallest 32-bit integer, as the processor's 32-bit
// conversion gives. So an init of 2^31 or more counts from the start, as in LuaJIT.
int32_t OptInt32(lua_State* L, int arg, int32_t fallback) {
    if (lua_isnoneornil(L, arg)) return fallback;
    const double n = luaL_checknumber(L, arg);
    if (n >= -2147483648.0 && n < 2147483648.0) return static_cast<int32_t>(n);
    return INT32_MIN;
}

// The start position of find and match: negative counts from the end, held to 0..length.
size_t StartOffset(lua_State* L, int arg, size_t length) {
    // With length 5, an argument of 1 gives offset 0, -2 gives 3, 0 gives -1 and is raised to 0,
    // and 9 gives 8 and is cut to 5.
    ptrdiff_t start = OptInt32(L, arg, 1);
    if (start < 0) start += static_cast<ptrdiff_t>(length);
    else start--;
    if (start < 0) start = 0;
    return static_cast<size_t>(start) > length ? length : static_cast<size_t>(start);
}

int FindOrMatch(lua_State* L, bool find) {
    size_t length = 0, patternLength = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    const char* p = luaL_checklstring(L, 2, &patternLength);
    const size_t start = StartOffset(L, 3, length);
    // find uses a plain byte search when asked to by its fourth argument or when the pattern holds
    // no special character; match always goes through the matcher.
    if (find && (lua_toboolean(L, 4) || !HasSpecials(p, patternLength))) {
        // glibc's memmem is linear in both lengths.
        if (LuaContext* context = ContextOf(L); context && !context->ChargeTicks(static_cast<int64_t>(
                                                                (length - start + patternLength) / kPlainBytesPerTick)))
            RaiseBudgetError(L);
        // For "lo" in "hello" the offset is 3 and the results are 4 and 5. An empty pattern is
        // found at once, so the end comes out one below the start.
        const void* found = memmem(s + start, length - start, p, patternLength);
        if (found) {
            const ptrdiff_t at = static_cast<const char*>(found) - s;
            lua_pushinteger(L, at + 1);
            lua_pushinteger(L, at + static_cast<ptrdiff_t>(patternLength));
            return 2;
        }
        lua_pushnil(L);
        return 1;
    }
    MatchState ms;
    BeginState(&ms, L, s, length);
    const bool anchor = *p == '^';
    // The '^' is dropped here and kept only as `anchor`, which ends the loop after the first
    // attempt.
    if (anchor) p++;
    const char* s1 = s + start;
    // The test comes after the attempt, so the position after the last byte is tried as well,
    // where a pattern such as "x*" or "$" can still match.
    do {
        Step(&ms);
        // Clears what the previous attempt left behind; `steps` is kept, so many cheap failures
        // still add up to ticks.
        ms.level = 0;
        ms.depth = 0;
        if (const char* end = Match(&ms, s1, p)) {
            if (find) {
                lua_pushinteger(L, s1 - s + 1);
                lua_pushinteger(L, end - s);
                // Two more for the positions pushed above.
                return PushCaptures(&ms, nullptr, nullptr) + 2;
            }
            return PushCaptures(&ms, s1, end);
        }
    } while (s1++ < ms.srcEnd && !anchor);
    lua_pushnil(L);
    return 1;
}

int Find(lua_State* L) { return FindOrMatch(L, true); }
int MatchFunction(lua_State* L) { return FindOrMatch(L, false); }

// gmatch's iterator: upvalues the subject, the pattern and the next start offset. A "^" is an
// ordinary character here, as in LuaJIT.
int GmatchNext(lua_State* L) {
    size_t length = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &length);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    MatchState ms;
    BeginState(&ms, L, s, length);
    // After an empty match at the very end the stored offset is length + 1, so the loop does not
    // start again and the iteration is over.
    for (const char* src = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.srcEnd; src++) {
        Step(&ms);
        ms.level = 0;
        ms.depth = 0;
        if (const char* end = Match(&ms, src, p)) {
            lua_Integer next = end - s;
            if (end == src) next++; // an empty match moves on by one
            lua_pushinteger(L, next);
            // Stores the next start in the closure, so the following call goes on from there; an
            // offset is kept because a pointer cannot be stored as a plain number.
            lua_replace(L, lua_upvalueindex(3));
            return PushCaptures(&ms, src, end);
        }
    }
    // Returning no value gives the generic for loop a nil, which ends it.
    return 0;
}

int Gmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    // Drops extra arguments so that exactly subject, pattern and offset become the three upvalues.
    // The two checks before it have already turned numbers into strings.
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, GmatchNext, 3);
    return 1;
}

// A replacement string: "%0" the whole match, "%1".."%9" the captures, "%" and any other
// character that character (a "%" at the very end adds the string's terminating NUL, as LuaJIT
// does).
void AddString(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    size_t length = 0;
    const char* replacement = lua_tolstring(ms->L, 3, &length);
    for (size_t i = 0; i < length; i++) {
        if (replacement[i] != kEscape) {
            luaL_addchar(b, replacement[i]);
            continue;
        }
        // Moves to the character after the '%'. With captures "k" and "v", the replacement "%2=%1"
        // adds "v", "=" and "k".
        i++;
        if (!IsDigit(Byte(replacement + i))) {
            luaL_addchar(b, replacement[i]);
        } else if (replacement[i] == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
            // Without captures "%1" gives the whole match, as PushOneCapture treats index 0; a
            // higher number that is not there raises.
            PushOneCapture(ms, replacement[i] - '1', s, e);
            luaL_addvalue(b);
        }
    }
}

// Adds the replacement for one match to the buffer. Strings and numbers are expanded by AddString,
// while functions and tables leave one value on the stack for the shared checks below.
void AddValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING: AddString(ms, b, s, e); return;
    case LUA_TFUNCTION: {
        if (ms->context) ms->context->CheckCStack(L);
        lua_pushvalue(L, 3);
        // The function receives all captures, or the whole match when the pattern has none.
        const int count = PushCaptures(ms, s, e);
        lua_call(L, count, 1);
        break;
    }
    case LUA_TTABLE:
        // An __index metamethod is Lua code reached from here.
        if (ms->context) ms->context->CheckCStack(L);
        // Only the first capture, or the whole match, serves as the key into the table.
        PushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default: break;
    }
    if (!lua_toboolean(L, -1)) { // nil or false keep the original text
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    // Takes the value off the top of the stack. The buffer may keep its own pieces on the stack,
    // so the code above must leave exactly this one value over them.
    luaL_addvalue(b);
}

int Gsub(lua_State* L) {
    size_t length = 0;
    const char* src = luaL_checklstring(L, 1, &length);
    const char* p = luaL_checkstring(L, 2);
    const int type = lua_type(L, 3);
    // The default of length + 1 is the most matches there can be: an empty pattern matches before
    // each byte and once at the end.
    const int maxReplacements = luaL_optint(L, 4, static_cast<int>(length) + 1);
    const bool anchor = *p == '^';
    if (anchor) p++;
    // Checked up front, so a wrong replacement type raises even when nothing matches.
    luaL_argcheck(L, type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TFUNCTION || type == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    MatchState ms;
    BeginState(&ms, L, src, length);
    int count = 0;
    while (count < maxReplacements) {
        Step(&ms);
        ms.level = 0;
        ms.depth = 0;
        const char* end = Match(&ms, src, p);
        if (end) {
            count++;
            AddValue(&ms, &b, src, end);
        }
        // A match with text moves past it. After an empty match or none, one byte is copied and
        // the search goes on, which keeps the loop from standing still. Replacing the empty
        // pattern in "abc" with "-" gives "-a-b-c-" and a count of 4.
        if (end && end > src) src = end;
        else if (src < ms.srcEnd) luaL_addchar(&b, *src++);
        else break;
        if (anchor) break;
    }
    // Copies what is left when the limit, the anchor or the end stopped the loop.
    luaL_addlstring(&b, src, static_cast<size_t>(ms.srcEnd - src));
    luaL_pushresult(&b);
    // The result's bytes were built whether or not the state held them already (then nothing
    // was allocated for it): they are charged like a string function's result.
    size_t built = 0;
    lua_tolstring(L, -1, &built);
    if (ms.context && !ms.context->ChargeTicks(static_cast<int64_t>(built / kResultBytesPerTick))) RaiseBudgetError(L);
    lua_pushinteger(L, count);
    return 2;
}

} // namespace

// Expects the table that receives the functions on top of the stack and leaves it there. Fields
// with the same four names are replaced.
void InstallBoundedPatternFunctions(lua_State* L) {
    const luaL_Reg functions[] = {{"find", Find}, {"match", MatchFunction}, {"gmatch", Gmatch}, {"gsub", Gsub}};
    for (const luaL_Reg& f : functions) {
        lua_pushcfunction(L, f.func);
        // The function just pushed is on top, so the table is at -2; lua_setfield pops the
        // function again.
        lua_setfield(L, -2, f.name);
    }
}

} // namespace nyra::scripting
