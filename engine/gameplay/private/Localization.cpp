#include "gameplay/Localization.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/Console.h"
#include "core/Log.h"

namespace nyra {

std::string StringTable::Lookup(std::string_view key, std::string_view locale) const {
    auto entry = m_Entries.find(std::string(key));
    if (entry == m_Entries.end()) return {};
    auto text = entry->second.find(std::string(locale));
    return text == entry->second.end() ? std::string() : text->second;
}

std::vector<std::string> StringTable::Locales() const {
    std::vector<std::string> locales = m_Locales;
    std::sort(locales.begin(), locales.end());
    locales.erase(std::unique(locales.begin(), locales.end()), locales.end());
    return locales;
}

std::vector<std::string> StringTable::Keys() const {
    std::vector<std::string> keys;
    keys.reserve(m_Entries.size());
    for (const auto& [key, texts] : m_Entries) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

void StringTable::AddLocale(std::string_view locale) {
    if (std::find(m_Locales.begin(), m_Locales.end(), locale) == m_Locales.end()) m_Locales.emplace_back(locale);
}

void StringTable::Set(std::string_view key, std::string_view locale, std::string_view text) {
    m_Entries[std::string(key)][std::string(locale)] = std::string(text);
    AddLocale(locale);
}

void InstallBuiltinUIStrings(StringTable& table) {
    struct Row {
        const char* key;
        const char* texts[4];
    };
    static constexpr const char* kLocales[4] = {"en-US", "fr-FR", "de-DE", "es-ES"};
    static constexpr Row kRows[] = {
        {"ui.menu.title", {"NYRAENGINE", "NYRAENGINE", "NYRAENGINE", "NYRAENGINE"}},
        {"ui.menu.start", {"Start Game", "Demarrer", "Spiel starten", "Iniciar juego"}},
        {"ui.pause.title", {"PAUSED", "PAUSE", "PAUSIERT", "PAUSA"}},
        {"ui.pause.resume", {"Resume", "Reprendre", "Fortsetzen", "Reanudar"}},
        {"ui.pause.quit_to_menu", {"Quit to Menu", "Menu principal", "Zum Menue", "Salir al menu"}},
        {"ui.common.settings", {"Settings", "Parametres", "Einstellungen", "Ajustes"}},
        {"ui.common.quit", {"Quit", "Quitter", "Beenden", "Salir"}},
        {"ui.gameover.respawn", {"Respawn", "Reapparaitre", "Wiederbeleben", "Reaparecer"}},
        {"ui.gameover.load_last", {"Load Last Save", "Charger la sauvegarde", "Letzten laden", "Cargar partida"}},
        {"ui.credits.skip", {"Press Escape to skip", "Echap pour passer", "ESC zum Ueberspringen", "ESC para saltar"}},
        {"ui.loading.status", {"Loading...", "Chargement...", "Laedt...", "Cargando..."}},
        {"ui.loading.continue",
         {"Press any key to continue...", "Appuyez pour continuer...", "Taste zum Fortfahren...", "Pulsa para continuar..."}},
    };
    table.SetName("Engine");
    for (const Row& row : kRows) {
        for (int locale = 0; locale < 4; ++locale) table.Set(row.key, kLocales[locale], row.texts[locale]);
    }
}

bool ParseStringTableJson(std::string_view text, std::string_view origin, std::string_view fallbackName,
                          StringTable& table) {
    // Ordered, so that locales are recorded in the order the file gives them.
    const nlohmann::ordered_json root = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        LogGameplay.Warn("String table {} is not a JSON object; skipped", origin);
        return false;
    }
    auto strings = root.find("strings");
    if (strings == root.end() || !strings->is_object()) {
        LogGameplay.Warn("String table {} has no \"strings\" object; skipped", origin);
        return false;
    }
    StringTable parsed{std::string(fallbackName)};
    auto name = root.find("name");
    if (name != root.end() && name->is_string() && !name->get_ref<const std::string&>().empty()) {
        parsed.SetName(name->get<std::string>());
    }
    for (const auto& [key, texts] : strings->items()) {
        if (!texts.is_object()) continue;
        for (const auto& [locale, value] : texts.items()) {
            if (value.is_string()) parsed.Set(key, locale, value.get_ref<const std::string&>());
        }
    }
    table = std::move(parsed);
    return true;
}

LocalizationService& LocalizationService::Instance() {
    static LocalizationService service;
    return service;
}

void LocalizationService::AddTable(StringTable* table) {
    if (!table || std::find(m_Tables.begin(), m_Tables.end(), table) != m_Tables.end()) return;
    m_Tables.push_back(table);
}

void LocalizationService::RemoveTable(const StringTable* table) {
    m_Tables.erase(std::remove(m_Tables.begin(), m_Tables.end(), table), m_Tables.end());
}

std::string LocalizationService::Lookup(std::string_view key) const {
    for (const StringTable* table : m_Tables) {
        if (!table) continue;
        std::string text = table->Lookup(key, m_ActiveLocale);
        if (!text.empty()) return text;
    }
    return std::string(key);
}

std::string RunLocalizationCommand(const std::vector<std::string>& args, const std::function<void()>& onLocaleChanged) {
    LocalizationService& service = LocalizationService::Instance();
    const std::string verb = args.empty() ? std::string("status") : args[0];
    if (verb == "set") {
        if (args.size() < 2) return "usage: loc set <locale>";
        service.SetActiveLocale(args[1]);
        if (onLocaleChanged) onLocaleChanged();
        return "active locale = " + args[1];
    }
    if (verb == "lookup") {
        if (args.size() < 2) return "usage: loc lookup <key>";
        return args[1] + " = " + service.Lookup(args[1]);
    }
    if (verb == "locales") {
        std::vector<std::string> locales;
        for (const StringTable* table : service.Tables()) {
            if (!table) continue;
            for (std::string& locale : table->Locales()) locales.push_back(std::move(locale));
        }
        std::sort(locales.begin(), locales.end());
        locales.erase(std::unique(locales.begin(), locales.end()), locales.end());
        std::string reply = "locales:";
        for (const std::string& locale : locales) reply += " " + locale;
        return reply;
    }
    std::string reply = "active locale: " + service.ActiveLocale() + "\ntables:\n";
    if (service.Tables().empty()) return reply + "  (none registered)\n";
    for (const StringTable* table : service.Tables()) {
        if (!table) continue;
        size_t complete = 0;
        const std::vector<std::string> keys = table->Keys();
        for (const std::string& key : keys) {
            if (!table->Lookup(key, service.ActiveLocale()).empty()) ++complete;
        }
        const double percent = keys.empty() ? 100.0 : 100.0 * static_cast<double>(complete) / static_cast<double>(keys.size());
        char line[96];
        std::snprintf(line, sizeof(line), "  %s: %zu keys, %.0f%% complete\n", table->Name().c_str(), keys.size(), percent);
        reply += line;
    }
    return reply;
}

void RegisterLocalizationCommand(std::function<void()> onLocaleChanged) {
    core::ConsoleSystem::Get().RegisterCommand(
        "loc", "Localization. Usage: loc | locales | set <locale> | lookup <key>",
        [onLocaleChanged = std::move(onLocaleChanged)](const std::vector<std::string>& args) {
            return RunLocalizationCommand(args, onLocaleChanged);
        });
}

} // namespace nyra
