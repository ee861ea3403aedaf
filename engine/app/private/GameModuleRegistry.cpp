#include "app/GameModuleRegistry.h"

#include "core/Log.h"

namespace nyra::app {

GameModuleRegistry& GameModuleRegistry::Get() {
    static GameModuleRegistry registry;
    return registry;
}

void GameModuleRegistry::Register(std::string_view name, GameModuleFactory factory) {
    m_Factories[std::string(name)] = std::move(factory);
    LogApp.Info("Game module registered: {}", name);
}

std::unique_ptr<GameModule> GameModuleRegistry::Create(std::string_view name) const {
    const auto it = m_Factories.find(std::string(name));
    if (it == m_Factories.end() || !it->second) return nullptr;
    return it->second();
}

} // namespace nyra::app
