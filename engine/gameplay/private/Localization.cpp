/*
 * Stores translated texts by key and locale and looks them up for the active locale. A table is
 * filled from the built-in rows or from JSON, where a streaming reader collects the entries first
 * and the table is replaced only after the whole document has been accepted. The service asks its
 * registered tables in order and falls back to the key itself, so a missing translation stays
 * visible. The console command switches the locale and reports how complete each table is.
 */
#include "gameplay/Localization.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/Console.h"
#include "core/Log.h"

namespace nyra {

// An empty result can mean an unknown key, a locale without a text for it, or a stored empty text;
// callers here treat the three alike.
std::string StringTable::Lookup(std::string_view key, std::string_view locale) const {
    auto entry = m_Entries.find(std::string(key));
    if (entry == m_Entries.end()) return {};
    auto text = entry->second.find(std::string(locale));
    return text == entry->second.end() ? std::string() : text->second;
}

// Sorts a copy, so m_Locales keeps the order in which locales were first added.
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

// The set decides whether the locale is new; the vector records the order.
void StringTable::AddLocale(std::string_view locale) {
    if (m_LocaleSet.emplace(locale).second) m_Locales.emplace_back(locale);
}

// Replaces an earlier text for the same key and locale. The locale is registered even when the
// text is empty.
void StringTable::Set(std::string_view key, std::string_view locale, std::string_view text) {
    m_Entries[std::string(key)][std::string(locale)] = std::string(text);
    AddLocale(locale);
}

// Overwrites built-in keys already in the table, leaves its other entries alone and renames it.
void InstallBuiltinUIStrings(StringTable& table) {
    struct Row {
        const char* key;
        // Position i belongs to kLocales[i], so a new locale needs both array sizes, each row and
        // the loop bound changed together.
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

namespace {

// Reads a string table file in one pass, in file order. NOTE: nlohmann's ordered object finds
// every key by a linear search, so building one for a table of n keys costs n^2 (100k keys take
// seconds); this reader keeps its own index instead. Repeated keys behave as in a parsed
// document: the later value replaces the earlier one at the earlier one's place.
class StringTableReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    // A value that is not a string is recorded too, so that it can displace an earlier string
    // under the same locale.
    struct Text {
        std::string locale;
        bool isString = false;
        std::string text;
    };
    // Kept even when its value is no object, for the same reason; the conversion to a table skips
    // it.
    struct Entry {
        std::string key;
        bool isObject = false;
        std::vector<Text> texts;
    };

    bool rootIsObject = false;
    bool stringsIsObject = false;
    bool hasName = false;
    std::string name;
    std::vector<Entry> entries;

    // Scalars other than strings pass null, which marks them as no text; returning true lets the
    // parse go on.
    bool null() override { return Scalar(nullptr); }
    bool boolean(bool) override { return Scalar(nullptr); }
    bool number_integer(number_integer_t) override { return Scalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return Scalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return Scalar(nullptr); }
    bool string(string_t& value) override { return Scalar(&value); }
    bool binary(binary_t&) override { return Scalar(nullptr); }

    bool start_object(std::size_t) override {
        if (m_Depth == 0) rootIsObject = true;
        Open(true);
        return true;
    }
    bool end_object() override {
        --m_Depth;
        return true;
    }
    bool start_array(std::size_t) override {
        Open(false);
        return true;
    }
    bool end_array() override {
        --m_Depth;
        return true;
    }
    // m_Depth counts the open containers: at 1 the key is a member of the root, at 2 a text key
    // inside "strings", at 3 a locale inside an entry. Deeper keys are ignored.
    bool key(string_t& key) override {
        if (m_Depth == 1) {
            m_RootKey = key;
            // Stays false until Value sees that the member is "strings" and holds an object, so
            // the contents of other root members are not taken for entries.
            m_InStrings = false;
        } else if (m_Depth == 2 && m_InStrings) {
            // A repeated key reuses its slot and loses its old texts: keys a, b, a leave the
            // entries a, b, with a holding the texts of its last occurrence.
            const auto [it, added] = m_EntryIndex.emplace(key, entries.size());
            if (added) entries.push_back({key, false, {}});
            m_Entry = it->second;
            entries[m_Entry].isObject = false;
            entries[m_Entry].texts.clear();
            m_TextIndex.clear();
        } else if (m_Depth == 3 && m_InStrings && m_InEntry) {
            m_Locale = key;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        parseError = e.what();
        // Returning false ends the parse, and sax_parse then reports failure.
        return false;
    }

    std::string parseError; // the parser's words when the text is no JSON

private:
    // A value at the current depth: the member of the root, of "strings" or of an entry it is.
    void Value(bool object, const std::string* text) {
        if (m_Depth == 1) {
            if (m_RootKey == "strings") {
                m_InStrings = object;
                stringsIsObject = object;
                // A repeated "strings" member replaces the whole earlier one, even when the new
                // value is no object.
                entries.clear();
                m_EntryIndex.clear();
            } else if (m_RootKey == "name") {
                // An empty name or one that is not a string counts as absent, so the fallback name
                // is used.
                hasName = text && !text->empty();
                name = text ? *text : std::string();
            }
        } else if (m_Depth == 2 && m_InStrings) {
            entries[m_Entry].isObject = object;
            m_InEntry = object;
        } else if (m_Depth == 3 && m_InStrings && m_InEntry) {
            std::vector<Text>& texts = entries[m_Entry].texts;
            // A repeated locale finds its old position here and overwrites that slot instead of
            // adding another.
            const auto [it, added] = m_TextIndex.emplace(m_Locale, texts.size());
            if (added) texts.push_back({m_Locale, false, {}});
            Text& slot = texts[it->second];
            slot.isString = text != nullptr;
            slot.text = text ? *text : std::string();
        }
    }
    bool Scalar(const std::string* text) {
        // At depth 0 the scalar is the whole document; nothing is recorded and rootIsObject stays
        // false.
        if (m_Depth > 0) Value(false, text);
        return true;
    }
    void Open(bool object) {
        // The container is first reported as a value of its parent, so this must come before the
        // depth rises. Opening an entry goes from 2 to 3 and keeps the m_InEntry that Value has
        // just set.
        if (m_Depth > 0) Value(object, nullptr);
        ++m_Depth;
        // Leaving a level closes what was open beneath it.
        if (m_Depth <= 2) m_InEntry = false;
    }

    int m_Depth = 0;
    std::string m_RootKey;
    bool m_InStrings = false;
    bool m_InEntry = false;
    // An index rather than a pointer, because entries can reallocate as it grows.
    size_t m_Entry = 0;
    std::string m_Locale;
    std::unordered_map<std::string, size_t> m_EntryIndex;
    std::unordered_map<std::string, size_t> m_TextIndex; // of the entry being read
};

} // namespace

// On failure it logs a warning naming the origin, returns false and leaves the caller's table
// untouched.
bool ParseStringTableJson(std::string_view text, std::string_view origin, std::string_view fallbackName,
                          StringTable& table) {
    StringTableReader reader;
    const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
    if (!parsed) {
        LogGameplay.Warn("String table {} does not parse: {}; skipped", origin, reader.parseError);
        return false;
    }
    if (!reader.rootIsObject) {
        LogGameplay.Warn("String table {} is not a JSON object; skipped", origin);
        return false;
    }
    if (!reader.stringsIsObject) {
        LogGameplay.Warn("String table {} has no \"strings\" object; skipped", origin);
        return false;
    }
    StringTable result{std::string(fallbackName)};
    if (reader.hasName) result.SetName(std::move(reader.name));
    // Runs in file order, so the locales are registered in the order their first texts appear. A
    // locale that has no string value is not registered.
    for (const StringTableReader::Entry& entry : reader.entries) {
        if (!entry.isObject) continue;
        for (const StringTableReader::Text& t : entry.texts)
            if (t.isString) result.Set(entry.key, t.locale, t.text);
    }
    table = std::move(result);
    return true;
}

LocalizationService& LocalizationService::Instance() {
    static LocalizationService service;
    return service;
}

// Null and already registered tables are ignored. The service keeps the bare pointer, so a table
// must be removed before it is destroyed.
void LocalizationService::AddTable(StringTable* table) {
    if (!table || std::find(m_Tables.begin(), m_Tables.end(), table) != m_Tables.end()) return;
    m_Tables.push_back(table);
}

void LocalizationService::RemoveTable(const StringTable* table) {
    m_Tables.erase(std::remove(m_Tables.begin(), m_Tables.end(), table), m_Tables.end());
}

// The earliest registered table with a non-empty text wins; an empty text passes the search on to
// the next table. No other locale is tried.
std::string LocalizationService::Lookup(std::string_view key) const {
    for (const StringTable* table : m_Tables) {
        if (!table) continue;
        std::string text = table->Lookup(key, m_ActiveLocale);
        if (!text.empty()) return text;
    }
    return std::string(key);
}

// A verb that matches none of the branches gets the status report.
std::string RunLocalizationCommand(const std::vector<std::string>& args, const std::function<void()>& onLocaleChanged) {
    LocalizationService& service = LocalizationService::Instance();
    const std::string verb = args.empty() ? std::string("status") : args[0];
    if (verb == "set") {
        if (args.size() < 2) return "usage: loc set <locale>";
        service.SetActiveLocale(args[1]);
        // Called after the switch, so the callback's own lookups already use the new locale.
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
        // Tables can share locales, so the merged list is sorted to bring equal names together for
        // unique.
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
        // With 3 of 4 keys translated this gives 75. An empty table counts as complete, which
        // avoids dividing zero by zero.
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
