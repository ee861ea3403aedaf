// The data tables and string tables a project brings: every "*.csv" file of the project's
// "Data/Tables" folder joins the data-table registry (named after its stem, replacing a table
// of that name) and every "*.json" file of its "Localization" folder is read as a string table
// and registered with the localization service after the engine's own table. The files are
// found as loose files and in mounted paks and read through the virtual file system, so a
// project inside a pak brings its tables too. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ProjectFile.h"
#include "gameplay/Localization.h"

namespace nyra::app {

class ProjectTables {
public:
    ProjectTables() = default;
    ~ProjectTables() { Unload(); }
    ProjectTables(const ProjectTables&) = delete;
    ProjectTables& operator=(const ProjectTables&) = delete;

    // Unloads the previous project's string tables, then loads this project's tables and logs
    // "Project tables: {} data table(s), {} string table(s)" (App, Info). A file that cannot be
    // read or parsed logs one line and is skipped. The files are content paths: the project's
    // folder must be the virtual file system's project root (opening the project makes it so),
    // and a file that leads out of the content roots (a link) is refused like any other.
    void Load(const ProjectDescriptor& project);
    // Removes the string tables from the localization service and destroys them. Data tables
    // stay in the registry, which never forgets a table.
    void Unload();

    size_t DataTableCount() const { return m_DataTables; }
    const std::vector<std::unique_ptr<StringTable>>& StringTables() const { return m_StringTables; }

private:
    std::vector<std::unique_ptr<StringTable>> m_StringTables;
    size_t m_DataTables = 0;
};

// The file names (not paths) directly inside `folder` that end with `extension` (exact case),
// from the loose folder and from every mounted pak, each once, sorted.
std::vector<std::string> ListProjectFolder(const std::string& folder, const std::string& extension);

} // namespace nyra::app
