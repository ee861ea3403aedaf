// A named set of action and axis definitions. Contexts sit on the input system's stack;
// the top one is consulted first, and lower ones only through contexts that pass through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/InputBinding.h"

namespace nyra::core {

struct InputActionDef {
    std::string name;
    std::vector<InputBinding> bindings;
};

// The value is 0 below the dead zone, full beyond the saturation and rescaled between them.
struct InputAxisDef {
    std::string name;
    std::vector<InputBinding> bindings;
    float deadZone = 0.1f;
    float saturation = 0.9f;  // must exceed the dead zone (otherwise the axis steps from 0 to 1)
};

class InputContext {
public:
    InputContext(std::string name, bool passThrough) : m_Name(std::move(name)), m_PassThrough(passThrough) {}

    // Appends; names are not checked for duplicates (the first definition of a name wins).
    void AddAction(InputActionDef action) { m_Actions.push_back(std::move(action)); }
    void AddAction(std::string name, std::vector<InputBinding> bindings) {
        AddAction(InputActionDef{std::move(name), std::move(bindings)});
    }
    void AddAxis(InputAxisDef axis) { m_Axes.push_back(std::move(axis)); }
    void AddAxis(std::string name, std::vector<InputBinding> bindings, float deadZone, float saturation) {
        AddAxis(InputAxisDef{std::move(name), std::move(bindings), deadZone, saturation});
    }

    const std::string& Name() const { return m_Name; }
    // True when the contexts below this one are consulted too.
    bool PassThrough() const { return m_PassThrough; }
    const std::vector<InputActionDef>& Actions() const { return m_Actions; }
    const std::vector<InputAxisDef>& Axes() const { return m_Axes; }

private:
    std::string m_Name;
    bool m_PassThrough = false;
    std::vector<InputActionDef> m_Actions;
    std::vector<InputAxisDef> m_Axes;
};

} // namespace nyra::core
