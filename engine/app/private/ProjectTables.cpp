/*
 * Registers a project's CSV data tables and JSON string tables with the two process-wide services
 * that serve them. File names are gathered from both the loose folder and the mounted paks, and
 * each file is then read through the virtual file system, so a packed project loads by the same
 * path as a loose one. A file that cannot be read or parsed is passed over and the rest still
 * load. The string tables are owned here while the localization service is handed plain pointers,
 * which ties the order of removal to the order of destruction.
 */
#include "app/ProjectTables.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "gameplay/DataTable.h"

namespace nyra::app {
namespace fs = std::filesystem;

namespace {

// The text must be strictly longer than the suffix: a file called just ".csv" is refused, as
// cutting its extension would leave an empty table name.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An empty folder stands for the current one; joining it with "/" would turn the result into an
// absolute path.
std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The view borrows the bytes, so the vector must outlive its use.
std::string_view AsText(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

// Returns bare file names, sorted and without duplicates, from the folder itself and not from its
// subfolders. A missing folder is no error: the iterator starts at its end and the paks are still
// searched.
std::vector<std::string> ListProjectFolder(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? std::string(".") : folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (EndsWith(name, extension) && it->is_regular_file(ec)) names.push_back(name);
    }
    // The trailing slash keeps a sibling such as "Data/TablesOld/x.csv" from matching
    // "Data/Tables". An empty prefix matches each entry, and the slash test below then leaves
    // those at the pak's root.
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    for (const core::VirtualFileSystem::Mount& mount : core::VirtualFileSystem::Get().Mounts()) {
        if (!mount.pak) continue;
        for (const std::string& entry : mount.pak->ListEntries()) {
            if (entry.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string name = entry.substr(prefix.size());
            if (name.find('/') == std::string::npos && EndsWith(name, extension)) names.push_back(name);
        }
    }
    // unique drops only neighbours that are equal, so the sort has to come first. A file present
    // both loose and packed is then loaded once, and the load order does not depend on the folder
    // or pak listing.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Starts with Unload, so loading again replaces the string tables instead of adding a second set
// beside them.
void ProjectTables::Load(const ProjectDescriptor& project) {
    Unload();
    core::VirtualFileSystem& vfs = core::VirtualFileSystem::Get();
    // The tables are the project's own files: content paths in its folder, so a link that leads
    // out of the folder or a FIFO is refused whichever way the project was named.
    auto read = [&](const std::string& path) { return vfs.ReadFile(path); };
    const std::string tables = Join(project.directory, "Data/Tables");
    for (const std::string& name : ListProjectFolder(tables, ".csv")) {
        const std::string path = tables + "/" + name;
        const auto bytes = read(path);
        if (!bytes) {
            LogApp.Warn("Project data table {} could not be read; skipped", path);
            continue;
        }
        // Removes the four characters of ".csv" to get the table's name, so "Items.csv" registers
        // as "Items". Only a successful load is counted.
        if (DataTableRegistry::Instance().LoadText(name.substr(0, name.size() - 4), AsText(*bytes), path)) ++m_DataTables;
    }
    const std::string localization = Join(project.directory, "Localization");
    LocalizationService& service = LocalizationService::Instance();
    for (const std::string& name : ListProjectFolder(localization, ".json")) {
        const std::string path = localization + "/" + name;
        const auto bytes = read(path);
        if (!bytes) {
            LogApp.Warn("Project string table {} could not be read; skipped", path);
            continue;
        }
        // Each table has its own heap allocation, so the pointer given to the service stays valid
        // when m_StringTables grows. Parsing comes before AddTable, so a table that fails is
        // destroyed without having been registered.
        auto table = std::make_unique<StringTable>();
        if (!ParseStringTableJson(AsText(*bytes), path, name.substr(0, name.size() - 5), *table)) continue;
        service.AddTable(table.get());
        m_StringTables.push_back(std::move(table));
    }
    LogApp.Info("Project tables: {} data table(s), {} string table(s)", m_DataTables, m_StringTables.size());
}

// The pointers are withdrawn from the service before clear destroys the tables; in the other order
// the service would hold dangling pointers. For data tables, only the count is reset here.
void ProjectTables::Unload() {
    for (const auto& table : m_StringTables) LocalizationService::Instance().RemoveTable(table.get());
    m_StringTables.clear();
    m_DataTables = 0;
}

} // namespace nyra::app
