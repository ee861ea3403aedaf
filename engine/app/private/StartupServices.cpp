#include "app/private/StartupServices.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/Files.h"
#include "core/Log.h"

namespace nyra::app {
namespace {
OnlineProvider* g_CurrentProvider = nullptr;
}

void OnlineProvider::SetCurrent(OnlineProvider* provider) { g_CurrentProvider = provider; }
OnlineProvider* OnlineProvider::GetCurrent() { return g_CurrentProvider; }

std::string StringTable::Lookup(std::string_view key) const {
    const auto it = m_Texts.find(std::string(key));
    return it == m_Texts.end() ? std::string(key) : it->second;
}

std::vector<std::string> StringTable::Keys() const {
    std::vector<std::string> keys;
    keys.reserve(m_Texts.size());
    for (const auto& [key, text] : m_Texts) keys.push_back(key);
    return keys;
}

void InstallBuiltinUIStrings(StringTable& table) {
    static const char* const kStrings[][2] = {
        {"ui.menu.play", "Play"},          {"ui.menu.continue", "Continue"},
        {"ui.menu.settings", "Settings"},  {"ui.menu.credits", "Credits"},
        {"ui.menu.quit", "Quit"},          {"ui.menu.quit_desktop", "Quit to Desktop"},
        {"ui.menu.back", "Back"},          {"ui.pause.title", "Paused"},
        {"ui.pause.resume", "Resume"},     {"ui.gameover.title", "Game Over"},
        {"ui.gameover.retry", "Retry"},    {"ui.save.title", "SAVE GAME"},
        {"ui.load.title", "LOAD GAME"},    {"ui.save.action", "Save"},
        {"ui.load.action", "Load"},        {"ui.save.delete", "Delete"},
        {"ui.save.empty", "(empty)"},      {"ui.inventory.title", "Inventory"},
        {"ui.dialogue.continue", "Continue"}, {"ui.console.title", "Console"},
        {"ui.loading", "Loading..."},
    };
    for (const auto& entry : kStrings) table.Set(entry[0], entry[1]);
}

LocalizationService& LocalizationService::Instance() {
    static LocalizationService service;
    return service;
}

void LocalizationService::AddTable(StringTable* table) {
    if (table && std::find(m_Tables.begin(), m_Tables.end(), table) == m_Tables.end()) m_Tables.push_back(table);
}

void LocalizationService::RemoveTable(const StringTable* table) {
    m_Tables.erase(std::remove(m_Tables.begin(), m_Tables.end(), table), m_Tables.end());
}

bool DataTable::ParseCsv(std::string_view text) {
    std::vector<std::vector<std::string>> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) {
            std::vector<std::string> cells;
            size_t start = 0;
            while (true) {
                const size_t comma = line.find(',', start);
                cells.emplace_back(line.substr(start, comma == std::string_view::npos ? line.size() - start : comma - start));
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
            lines.push_back(std::move(cells));
        }
        pos = end + 1;
    }
    if (lines.empty()) return false;
    columns = std::move(lines.front());
    rows.assign(std::make_move_iterator(lines.begin() + 1), std::make_move_iterator(lines.end()));
    return true;
}

DataTableRegistry& DataTableRegistry::Instance() {
    static DataTableRegistry registry;
    return registry;
}

int DataTableRegistry::LoadDirectory(const std::string& directory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return 0;
    int loaded = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path.extension() != ".csv") continue;
        const auto text = core::ReadWholeFile(path.string());
        DataTable table;
        if (!text || !table.ParseCsv(*text)) {
            LogGameplay.Warn("Data table '{}' could not be read; skipped", path.string());
            continue;
        }
        m_Tables[path.stem().string()] = std::move(table);
        ++loaded;
    }
    return loaded;
}

DataTable* DataTableRegistry::Find(std::string_view name) {
    const auto it = m_Tables.find(name);
    return it == m_Tables.end() ? nullptr : &it->second;
}

DataTable& DataTableRegistry::GetOrAdd(std::string_view name) {
    auto it = m_Tables.find(name);
    if (it == m_Tables.end()) it = m_Tables.emplace(std::string(name), DataTable{}).first;
    return it->second;
}

} // namespace nyra::app
