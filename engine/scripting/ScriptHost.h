// The engine services the Lua API reaches only through the engine: 35 callbacks in a fixed
// order (members 0 to 34). The engine binds them at start-up and hands them over with
// SetScriptHost (LuaBindings.h); an empty member makes its Lua functions do nothing and give
// their neutral result. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "world/EntityID.h"

namespace nyra::scripting {

// A forward declaration is enough because defineMenu only names the type by reference. Code that
// builds a MenuSpec or reads its members needs ScriptMenuDefinition.h as well.
struct MenuSpec;

// Holds no engine state, only the callables. A default-constructed host has every member empty,
// and calling an empty std::function throws std::bad_function_call, so test a member before each
// call. The trailing numbers are the slot numbers SetScriptHost goes by, so keep them in step with
// the declaration order.
struct ScriptHost {
    // The vectors arrive by reference, so a bound function that needs them after it returns has to
    // copy them.
    std::function<void(const glm::vec3& position, const glm::vec3& target, float fov)> setCamera;       // 0
    std::function<void()> releaseCamera;                                                                // 1
    std::function<void(int32_t line, const std::string& text)> hudText;                                 // 2
    std::function<void(float fraction)> hudHealth;                                                      // 3
    std::function<void(int32_t score)> hudScore;                                                        // 4
    std::function<void(const std::string& label)> hudScoreLabel;                                       // 5
    std::function<void(const std::string& text, float seconds)> hudBanner;                              // 6
    std::function<bool(const std::string& element, bool visible)> hudShow;                              // 7
    std::function<void(EntityID entity, const glm::vec4& color)> setColor;                              // 8
    std::function<void(EntityID entity, const glm::vec3& color)> setEmissive;                           // 9
    std::function<void(EntityID entity, bool visible)> setVisible;                                      // 10
    std::function<bool(const std::string& scenePath)> loadScene;                                        // 11
    std::function<void()> quit;                                                                         // 12
    std::function<bool(const std::string& sequencePath, bool loop)> playSequence;                       // 13
    // playSequence returns only a bool and no handle, so the path is all that identifies the
    // sequence to stop.
    std::function<void(const std::string& sequencePath)> stopSequence;                                  // 14
    // The value is a float whatever kind says, so whole numbers are exact only up to 2^24:
    // 16777217 arrives as 16777216. The type does not limit kind, so caller and bound function
    // must agree on its codes.
    std::function<bool(EntityID entity, const std::string& name, float value, int32_t kind)> setAnimParam; // 15
    std::function<bool(const std::string& widgetPath)> showWidget;                                      // 16
    std::function<void(const std::string& widgetPath)> hideWidget;                                      // 17
    // Takes a widget name, where showWidget and hideWidget take a path.
    std::function<void(const std::string& widgetName, const std::string& text)> setWidgetValue;         // 18
    std::function<bool(const std::string& action)> widgetClicked;                                       // 19
    // The position is written through the reference, so the caller owns the storage and should
    // give it a value first.
    std::function<bool(EntityID entity, const std::string& socket, glm::vec3& position)> getSocket;     // 20
    std::function<std::string(EntityID entity)> getAnimState;                                           // 21
    // On the Lua side an entity is generation * 2^32 + index, so generation 3 with index 7 is
    // 12884901895.
    std::function<EntityID(const std::string& prefabPath, const glm::vec3& position, float yaw)> spawn; // 22
    std::function<glm::vec2()> mousePosition;                                                           // 23
    std::function<bool(float planeHeight, glm::vec3& point)> mouseToWorld;                              // 24
    // A double holds a Lua number without rounding; a float would lose large whole numbers such as
    // entity values.
    std::function<void(const std::string& key, double value)> saveNumber;                               // 25
    std::function<bool(const std::string& key, double& value)> loadNumber;                              // 26
    // The menu is only borrowed for the call; a bound function that keeps it must copy it,
    // callbacks included.
    std::function<void(const std::string& menuName, const MenuSpec& menu)> defineMenu;                  // 27
    std::function<bool(const std::string& menuName, bool push)> showMenu;                               // 28
    std::function<void()> popMenu;                                                                      // 29
    std::function<void()> hideMenus;                                                                    // 30
    std::function<void(bool paused)> setPaused;                                                         // 31
    std::function<bool()> isPaused;                                                                     // 32
    std::function<void(bool fullscreen)> setFullscreen;                                                 // 33
    // Append new members after this one, as slot 35; inserting one earlier would shift every later
    // number.
    std::function<bool()> isFullscreen;                                                                 // 34
};

} // namespace nyra::scripting
