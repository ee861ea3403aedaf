/*
 * Holds one process-wide record of the open project and a list of recent project paths, newest
 * first. Recording a project changes memory only; the list reaches disk when it is saved
 * separately.
 */
#include "app/ActiveProject.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/Files.h"

namespace nyra::app {

ActiveProject& ActiveProject::Get() {
    static ActiveProject project;
    return project;
}

void ActiveProject::Record(const ProjectDescriptor& project) {
    descriptor = project;
    isOpen = true;
    // Erasing before inserting keeps each path single: recording B over A, B, C gives B, A, C, and
    // the resize drops the oldest.
    std::erase(recentProjects, project.path);
    recentProjects.insert(recentProjects.begin(), project.path);
    if (recentProjects.size() > kMaxRecentProjects) recentProjects.resize(kMaxRecentProjects);
}

std::string RecentProjectsPath() { return core::GetUserDataRoot("Nyraware") + "/recent_projects.json"; }

void SaveRecentProjects(const ActiveProject& project) {
    const std::string folder = core::GetUserDataRoot("Nyraware");
    core::CreateDirectories(folder);
    // Paths are bytes from the command line: replace what is not UTF-8 rather than throw.
    const std::string text = nlohmann::json(project.recentProjects).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    core::WriteFileAtomic(folder + "/recent_projects.json", text);
}

} // namespace nyra::app
