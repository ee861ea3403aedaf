// The process-wide record of the open project and the per-user list of recently opened
// projects ("recent_projects.json" in the "Nyraware" user data folder: a JSON array of paths,
// most recent first, 2-space indent, no final newline). The engine writes that file and never
// reads it back, so the list starts empty in every process. Main thread only (Get itself is
// safe from any thread).
#pragma once

#include <string>
#include <vector>

#include "app/ProjectFile.h"

namespace nyra::app {

struct ActiveProject {
    static constexpr size_t kMaxRecentProjects = 10;

    // The defaults until a project file was read; replaced whole by each successful read.
    ProjectDescriptor descriptor;
    // Set by the first successful read; never cleared.
    bool isOpen = false;
    // Project file paths, most recent first, at most kMaxRecentProjects.
    std::vector<std::string> recentProjects;

    static ActiveProject& Get();

    // Records a successfully read project: copies the descriptor, sets isOpen and moves its
    // path (exact text) to the front of recentProjects.
    void Record(const ProjectDescriptor& project);
};

// The path of recent_projects.json.
std::string RecentProjectsPath();
// Writes recentProjects atomically (a crash never leaves half a list). Reports nothing: a
// failure keeps only the in-memory list.
void SaveRecentProjects(const ActiveProject& project);

} // namespace nyra::app
