// The packaging flow (--package): stages a runnable Linux game folder from a project. It cooks
// the project's shippable files, builds one signed LZ4 pak from them, copies the runtime
// executable (with the shared libraries of its folder) under the game's name, places the
// project's icon beside it, writes the two documents (the notices with those of the project's
// content: every NOTICE file it keeps, sources included) and the launcher run.sh, and copies the
// project's LICENSE.txt and README.txt.
//
// Progress goes to the standard output and failures to the standard error as plain text; the
// cook pipeline and the pak writer log as usual. Main thread only; the production cookers must
// be registered and, for the texture encoders, the job system running.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nyra::asset {

// Runs the whole flow and returns the process exit status: 0 on success, 1 after one message
// on the standard error. `packageValue` is a ".nyraproj" file or a folder holding one; `outDir`
// the output folder (empty: "dist/<project name>"); `programPath` the process's first argument
// (without it no executable is staged); `exeName` the executable's file name (empty: the project
// name), which must be a plain file name. The runtime comes from the command line's
// "runtime-exe" value, else "runtime/NyraEngine" beside the running executable, else the running
// executable itself.
int RunPackageCommand(const std::string& packageValue, const std::string& outDir,
                      const std::optional<std::string>& programPath, const std::string& exeName);

// True when a file, given by its path relative to the project folder, is not shipped: its first
// element is "src", "dist", "Saved", ".git", ".vs" or begins with "build"; its name is a CMake,
// git or Docker file; it is the top-level LICENSE.txt or README.txt (copied beside the
// executable instead); or its extension is ".md", ".in", ".pdb", ".ilk", ".py", ".sh", ".ps1",
// ".bat" or ".cmd". Case-sensitive.
bool IsExcludedFromPackage(std::string_view relativePath);

// Writes THIRD_PARTY_NOTICES.md and NYRAENGINE_LICENSE.md (texts compiled into the program)
// into `outDir`, the notices followed by `contentNotices` (the game's own, as the packaging
// gathers them from the project's NOTICE files). False after one message on the standard error.
bool WriteLicenseFiles(const std::string& outDir, std::string_view contentNotices = {});

// Replaces the file with exactly these bytes (through a temporary file, synced). A link at the
// path, or a folder link on the way below the path's own folder, is refused, never followed or
// replaced. True only when the file afterwards has the bytes' size.
bool WriteBinaryFile(const std::string& path, std::string_view bytes);

// True for a shared library of this platform, the kind staged beside the executable: a file
// name ending in ".so" or ".so.<version>" (digits and dots), with something before it.
bool IsDllFile(std::string_view path);

// The launcher's text: "#!/bin/sh", a change into the script's own folder, then the executable
// started as a game on the project inside the pak, with the script's own arguments after it.
// Every argument is single-quoted, so no character of a name can reach the shell as syntax.
std::string MakeLaunchScript(const std::string& exeFile, const std::string& projectPath, const std::string& pakFile);

// The prefix of every pak entry (and of the launcher's project path): the project file's parent
// path, normalised, when it is relative and stays below the working folder; the project folder's
// own name when it is absolute or climbs with ".."; empty when the project file has no parent.
std::string PakEntryPrefix(const std::string& projectFile);

namespace detail {
// Test seam: called with the pak's path right after it is written and before it is checked.
extern std::function<void(const std::string&)> g_AfterPakWritten;
}

} // namespace nyra::asset
