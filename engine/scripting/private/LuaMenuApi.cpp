// Script-defined menus: nyra.defineMenu turns a description table into a MenuSpec whose texts
// and actions wrap Lua functions; the script host builds the menu screen from it.
#include "scripting/private/LuaApi.h"

#include "audio/AudioTypes.h"
#include "scripting/LuaBindings.h"
#include "scripting/LuaRef.h"
#include "scripting/ScriptMenuDefinition.h"
#include "scripting/ScriptHost.h"

namespace nyra::scripting {
namespace {

ScriptHost& Host() { return GetScriptHost(); }

// Returns null for anything but a function, which callers use as the "not given" case. The value
// is copied to the top because MakeLuaRef takes its function from there; the pop removes that copy
// again and leaves the stack as it was.
std::shared_ptr<LuaRef> FunctionAt(lua_State* L, int index) {
    if (!lua_isfunction(L, index)) return nullptr;
    lua_pushvalue(L, index);
    std::shared_ptr<LuaRef> ref = MakeLuaRef(L);
    lua_pop(L, 1);
    return ref;
}

std::string StringArg(lua_State* L, int index) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

// Unlike StringArg this never raises on a wrong type: a value that is neither string nor number
// gives an empty string. lua_tolstring turns a number into a string in its stack slot.
std::string StringAt(lua_State* L, int index) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return text ? std::string(text, length) : std::string();
}

// Reads the item table on top of the stack.
MenuSpecItem ReadItem(lua_State* L) {
    MenuSpecItem item;
    // Kept as an absolute index, since every field pushed below would shift a relative one.
    const int table = lua_gettop(L);
    // Positional entries are read before the named ones, so names win: {"Start", f, label =
    // "Play"} ends with the label "Play" and the action f. Values of the wrong type are ignored
    // and do not erase an earlier one.
    lua_rawgeti(L, table, 1);
    if (lua_type(L, -1) == LUA_TSTRING) item.label = StringAt(L, -1);
    lua_pop(L, 1);
    lua_getfield(L, table, "label");
    if (lua_type(L, -1) == LUA_TSTRING) item.label = StringAt(L, -1);
    lua_pop(L, 1);
    lua_rawgeti(L, table, 2);
    if (lua_isfunction(L, -1)) item.action = VoidCallback(FunctionAt(L, -1));
    lua_pop(L, 1);
    lua_getfield(L, table, "action");
    if (lua_isfunction(L, -1)) item.action = VoidCallback(FunctionAt(L, -1));
    lua_pop(L, 1);
    lua_getfield(L, table, "value");
    item.value = TextCallback(L, -1);
    lua_pop(L, 1);
    lua_getfield(L, table, "adjust");
    if (std::shared_ptr<LuaRef> adjust = FunctionAt(L, -1)) {
        // The closure shares ownership of the reference, so the Lua function stays reachable for
        // as long as the menu item exists.
        item.adjust = [adjust](int32_t step) { adjust->Call(&step, 1, 0); };
    }
    lua_pop(L, 1);
    return item;
}

// Both menu calls end here; `push` is passed to the host and picks the error text. The error means
// that the host returned false for the name, and a host without showMenu stays silent.
int ShowMenu(lua_State* L, bool push) {
    const std::string name = StringArg(L, 1);
    if (Host().showMenu && !Host().showMenu(name, push))
        return luaL_error(L, push ? "nyra.pushMenu: no menu named '%s' (nyra.defineMenu first)"
                                  : "nyra.showMenu: no menu named '%s' (nyra.defineMenu first)",
                          name.c_str());
    return 0;
}

} // namespace

std::function<void()> VoidCallback(std::shared_ptr<LuaRef> function) {
    // A null reference gives an empty std::function, so the receiver can test whether anything was
    // supplied.
    if (!function) return {};
    return [function] { function->Call(nullptr, 0, 0); };
}

// A string becomes a callback that returns the same text each time. A function is called anew on
// every request, so its text can follow the game's state. Any other value gives an empty callback.
std::function<std::string()> TextCallback(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING) {
        return [text = StringAt(L, index)] { return text; };
    }
    if (std::shared_ptr<LuaRef> function = FunctionAt(L, index)) {
        return [function]() -> std::string {
            // A failed call gives an empty text and nothing is popped; only a successful call
            // leaves its one result to remove.
            if (!function->Call(nullptr, 0, 1)) return {};
            lua_State* state = function->state;
            // Copied before the pop, because Lua may free the string once it is off the stack.
            std::string text = lua_isstring(state, -1) ? StringAt(state, -1) : std::string();
            lua_pop(state, 1);
            return text;
        };
    }
    return {};
}

// Path and volume are captured by value and the file is played only when the callback runs, not
// when the menu is defined.
std::function<void()> SoundCallback(const std::string& path, float volume) {
    if (path.empty()) return {};
    return [path, volume] {
        audio::SoundParams params;
        params.bus = static_cast<uint8_t>(audio::AudioBus::Sfx);
        params.attenuation = static_cast<uint8_t>(audio::AudioAttenuation::Inverse);
        params.volume = volume;
        PlaySoundFile(path, params);
    };
}

// Reads the whole table into a MenuSpec before the host sees any of it. Only a bad name, a second
// argument that is not a table or an item that is not a table raises; other fields of the wrong
// type are skipped. Every field pushed must be popped again, since the next reads rely on a level
// stack.
int lua_nyra_defineMenu(lua_State* L) {
    const std::string name = StringArg(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    MenuSpec definition;
    lua_getfield(L, 2, "title");
    // lua_isstring accepts numbers too, so title = 7 shows as "7".
    if (lua_isstring(L, -1)) definition.title = StringAt(L, -1);
    lua_pop(L, 1);
    lua_getfield(L, 2, "backdrop");
    if (lua_isnumber(L, -1)) definition.backdrop = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    lua_getfield(L, 2, "status");
    definition.status = TextCallback(L, -1);
    lua_pop(L, 1);
    lua_getfield(L, 2, "back");
    definition.back = VoidCallback(FunctionAt(L, -1));
    lua_pop(L, 1);
    lua_getfield(L, 2, "info");
    if (lua_istable(L, -1)) {
        const int count = static_cast<int>(lua_objlen(L, -1));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            // An entry that is not a string becomes an empty line instead of being dropped, so the
            // lines after it keep their places.
            definition.info.push_back(lua_type(L, -1) == LUA_TSTRING ? StringAt(L, -1) : std::string());
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    lua_getfield(L, 2, "sounds");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "volume");
        // Read ahead of the two sounds because SoundCallback captures it by value. It falls back
        // to 1.
        const auto volume = static_cast<float>(lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 1.0);
        lua_pop(L, 1);
        lua_getfield(L, -1, "move");
        if (lua_type(L, -1) == LUA_TSTRING) definition.moveSound = SoundCallback(StringAt(L, -1), volume);
        lua_pop(L, 1);
        lua_getfield(L, -1, "select");
        if (lua_type(L, -1) == LUA_TSTRING) definition.selectSound = SoundCallback(StringAt(L, -1), volume);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_getfield(L, 2, "items");
    if (lua_istable(L, -1)) {
        const int count = static_cast<int>(lua_objlen(L, -1));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            if (!lua_istable(L, -1)) {
                lua_pop(L, 1);
                return luaL_error(L, "nyra.defineMenu: items[%d] must be a table", i);
            }
            definition.items.push_back(ReadItem(L));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    // Comes last, so a definition that raised an error on the way never reaches the host.
    if (Host().defineMenu) Host().defineMenu(name, definition);
    return 0;
}

int lua_nyra_showMenu(lua_State* L) { return ShowMenu(L, false); }
int lua_nyra_pushMenu(lua_State* L) { return ShowMenu(L, true); }

int lua_nyra_popMenu(lua_State*) {
    if (Host().popMenu) Host().popMenu();
    return 0;
}

int lua_nyra_hideMenus(lua_State*) {
    if (Host().hideMenus) Host().hideMenus();
    return 0;
}

} // namespace nyra::scripting
