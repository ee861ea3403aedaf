// A menu that a script described with nyra.defineMenu: texts, callbacks wrapping Lua functions
// and sounds. The script host turns it into a menu screen. Every callback may be empty; after
// the Lua host shuts down the callbacks made from Lua do nothing (texts give ""). Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nyra::scripting {

struct MenuSpecItem {
    std::string label;
    std::function<void()> action;
    std::function<std::string()> value;  // the value text shown with an adjustable item
    std::function<void(int32_t)> adjust; // called with the step the menu passes
};

struct MenuSpec {
    std::string title;
    float backdrop = 0.6f;
    std::function<std::string()> status;
    std::vector<std::string> info;
    std::vector<MenuSpecItem> items;
    std::function<void()> back;
    std::function<void()> moveSound;
    std::function<void()> selectSound;
};

} // namespace nyra::scripting
