// The table `nyra`: every API function under its Lua name, set in bind order.
#include "scripting/private/LuaApi.h"
#include "scripting/private/LuaContext.h"

namespace nyra::scripting {
namespace {

// One row of the list that BindNyraTable walks. A row either carries a function of its own or
// names an earlier row to share. Functions are listed as Guarded instantiations: a bare lua_nyra_
// function would also compile here, but its C++ exceptions would then cross into Lua and its
// running time would be charged to the script's budget.
struct ApiFunction {
    // The field name scripts use after `nyra.`; a second row with the same name would overwrite
    // the first without a warning.
    const char* name;
    lua_CFunction function; // null: the same function value as the field `alias`
    // Read only when `function` is null, so the ordinary two-value rows leave it out. It must name
    // a row placed higher in the list, since the lookup happens while the table is still being
    // filled.
    const char* alias = nullptr;
};

// isKeyDown and isActionPressed are one function value.
constexpr ApiFunction kApi[] = {
    {"log", Guarded<lua_nyra_log>},
    {"createEntity", Guarded<lua_nyra_createEntity>},
    {"isAlive", Guarded<lua_nyra_isAlive>},
    {"getPosition", Guarded<lua_nyra_getPosition>},
    {"setPosition", Guarded<lua_nyra_setPosition>},
    {"getRotation", Guarded<lua_nyra_getRotation>},
    {"setRotation", Guarded<lua_nyra_setRotation>},
    {"getScale", Guarded<lua_nyra_getScale>},
    {"setScale", Guarded<lua_nyra_setScale>},
    {"destroyEntity", Guarded<lua_nyra_destroyEntity>},
    {"raycast", Guarded<lua_nyra_raycast>},
    {"getBody", Guarded<lua_nyra_getBody>},
    {"addForce", Guarded<lua_nyra_addForce>},
    {"addImpulse", Guarded<lua_nyra_addImpulse>},
    {"getVelocity", Guarded<lua_nyra_getVelocity>},
    {"setVelocity", Guarded<lua_nyra_setVelocity>},
    {"isKeyDown", Guarded<lua_nyra_isKeyDown>},
    {"getAxis", Guarded<lua_nyra_getAxis>},
    {"isActionPressed", nullptr, "isKeyDown"},
    {"findEntity", Guarded<lua_nyra_findEntity>},
    {"findEntities", Guarded<lua_nyra_findEntities>},
    {"getName", Guarded<lua_nyra_getName>},
    {"getParam", Guarded<lua_nyra_getParam>},
    {"distance", Guarded<lua_nyra_distance>},
    {"normalize", Guarded<lua_nyra_normalize>},
    {"lerp", Guarded<lua_nyra_lerp>},
    {"randomRange", Guarded<lua_nyra_randomRange>},
    {"getTime", Guarded<lua_nyra_getTime>},
    {"playSound", Guarded<lua_nyra_playSound>},
    {"playSound3D", Guarded<lua_nyra_playSound3D>},
    {"setVolume", Guarded<lua_nyra_setVolume>},
    {"getVolume", Guarded<lua_nyra_getVolume>},
    {"playMusic", Guarded<lua_nyra_playMusic>},
    {"stopMusic", Guarded<lua_nyra_stopMusic>},
    {"dataTable", Guarded<lua_nyra_dataTable>},
    {"evalCurve", Guarded<lua_nyra_evalCurve>},
    {"dataTableHas", Guarded<lua_nyra_dataTableHas>},
    {"dataTableGetFloat", Guarded<lua_nyra_dataTableGetFloat>},
    {"dataTableGetInt", Guarded<lua_nyra_dataTableGetInt>},
    {"dataTableGetBool", Guarded<lua_nyra_dataTableGetBool>},
    {"dataTableGetString", Guarded<lua_nyra_dataTableGetString>},
    {"experimentVariant", Guarded<lua_nyra_experimentVariant>},
    {"exec", Guarded<lua_nyra_exec>},
    {"setCamera", Guarded<lua_nyra_setCamera>},
    {"releaseCamera", Guarded<lua_nyra_releaseCamera>},
    {"hudText", Guarded<lua_nyra_hudText>},
    {"hudStatus", Guarded<lua_nyra_hudStatus>},
    {"hudHealth", Guarded<lua_nyra_hudHealth>},
    {"hudScore", Guarded<lua_nyra_hudScore>},
    {"hudScoreLabel", Guarded<lua_nyra_hudScoreLabel>},
    {"hudBanner", Guarded<lua_nyra_hudBanner>},
    {"hudShow", Guarded<lua_nyra_hudShow>},
    {"setColor", Guarded<lua_nyra_setColor>},
    {"setEmissive", Guarded<lua_nyra_setEmissive>},
    {"setVisible", Guarded<lua_nyra_setVisible>},
    {"loadScene", Guarded<lua_nyra_loadScene>},
    {"quit", Guarded<lua_nyra_quit>},
    {"canQuit", Guarded<lua_nyra_canQuit>},
    {"playSequence", Guarded<lua_nyra_playSequence>},
    {"stopSequence", Guarded<lua_nyra_stopSequence>},
    {"setAnimFloat", Guarded<lua_nyra_setAnimFloat>},
    {"setAnimBool", Guarded<lua_nyra_setAnimBool>},
    {"setAnimInt", Guarded<lua_nyra_setAnimInt>},
    {"getAnimState", Guarded<lua_nyra_getAnimState>},
    {"getSocket", Guarded<lua_nyra_getSocket>},
    {"showWidget", Guarded<lua_nyra_showWidget>},
    {"hideWidget", Guarded<lua_nyra_hideWidget>},
    {"setWidgetValue", Guarded<lua_nyra_setWidgetValue>},
    {"widgetClicked", Guarded<lua_nyra_widgetClicked>},
    {"spawn", Guarded<lua_nyra_spawn>},
    {"mousePosition", Guarded<lua_nyra_mousePosition>},
    {"mouseToWorld", Guarded<lua_nyra_mouseToWorld>},
    {"saveNumber", Guarded<lua_nyra_saveNumber>},
    {"loadNumber", Guarded<lua_nyra_loadNumber>},
    {"setPaused", Guarded<lua_nyra_setPaused>},
    {"isPaused", Guarded<lua_nyra_isPaused>},
    {"setFullscreen", Guarded<lua_nyra_setFullscreen>},
    {"isFullscreen", Guarded<lua_nyra_isFullscreen>},
    {"defineMenu", Guarded<lua_nyra_defineMenu>},
    {"showMenu", Guarded<lua_nyra_showMenu>},
    {"pushMenu", Guarded<lua_nyra_pushMenu>},
    {"popMenu", Guarded<lua_nyra_popMenu>},
    {"hideMenus", Guarded<lua_nyra_hideMenus>},
};

} // namespace

// Runs as the last step of OpenSandbox, inside lua_cpcall, so a Lua error raised here, such as
// running out of memory, makes LuaContext::Open fail instead of reaching the panic handler. The
// stack ends at the height it started with: each row's value is popped by its own setfield, and
// the table by the final one.
void BindNyraTable(lua_State* L) {
    lua_createtable(L, 0, 0);
    // List order matters only for aliases. With isKeyDown stored before isActionPressed is
    // reached, the lookup finds it; the other way round it would read nil, and storing nil leaves
    // the field absent.
    for (const ApiFunction& entry : kApi) {
        // The closures have no upvalues; the bindings find their state through Bindings() instead.
        // The alias branch copies the value already in the table rather than pushing the C
        // function again, which would make a second closure, so nyra.isActionPressed ==
        // nyra.isKeyDown holds in Lua.
        if (entry.function) lua_pushcclosure(L, entry.function, 0);
        else lua_getfield(L, -1, entry.alias);
        // The value is on top, which puts the table at -2; the call pops the value and leaves the
        // table on top for the next row.
        lua_setfield(L, -2, entry.name);
    }
    // Pops the finished table into the globals. Open takes its reference to that globals table
    // afterwards and ProtectedCall restores it after each outermost call, so `nyra` is still found
    // after a script swaps its globals with setfenv.
    lua_setfield(L, LUA_GLOBALSINDEX, "nyra");
}

} // namespace nyra::scripting
