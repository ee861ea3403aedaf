// The process-wide table of game modules compiled into the executable, by name.
// Main thread only; entries are added before the engine starts and never removed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/GameModule.h"

namespace nyra::app {

using GameModuleFactory = std::function<std::unique_ptr<GameModule>()>;

class GameModuleRegistry {
public:
    static GameModuleRegistry& Get();

    // Adds the name or replaces its factory; logs "Game module registered: <name>" either way.
    void Register(std::string_view name, GameModuleFactory factory);
    // A new module, or null when the name (case-sensitive) is unknown or the factory gives null.
    std::unique_ptr<GameModule> Create(std::string_view name) const;
    bool Has(std::string_view name) const { return m_Factories.count(std::string(name)) != 0; }
    size_t Size() const { return m_Factories.size(); }

private:
    std::unordered_map<std::string, GameModuleFactory> m_Factories;
};

} // namespace nyra::app
