#include "asset/PackageCommand.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset/CookPipeline.h"
#include "asset/ExeIcon.h"
#include "asset/PakWriter.h"
#include "asset/private/CookFiles.h"
#include "asset/private/PackageDocuments.h"
#include "core/CommandLine.h"
#include "core/Files.h"

namespace nyra::asset {
namespace fs = std::filesystem;

namespace detail {
std::function<void(const std::string&)> g_AfterPakWritten;
}

namespace {

constexpr const char* kStagingFolder = ".cook_staging";
// The file by which a staging folder is known as packaging's own: only such a folder is ever
// removed. Never shipped.
constexpr const char* kStagingMark = ".made-by-nyra-package";
constexpr const char* kLauncher = "run.sh";
constexpr const char* kNotices = "THIRD_PARTY_NOTICES.md";
constexpr const char* kLicense = "NYRAENGINE_LICENSE.md";

// NOTE: the pipeline's log lines share the standard output; flushing after every line keeps the
// two in the order they happened.
[[gnu::format(printf, 1, 2)]] void Progress(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

[[gnu::format(printf, 1, 2)]] int Fail(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    return 1;
}

std::string Generic(const fs::path& path) { return path.generic_string(); }

fs::path Absolute(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

// The project's "settings" object, or null when the file is unreadable, does not parse or has
// none: such a project packages as one without settings.
nlohmann::json ReadProjectSettings(const fs::path& projectFile) {
    const auto text = core::ReadWholeFile(projectFile.string());
    if (!text) return nullptr;
    nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return nullptr;
    const auto settings = document.find("settings");
    if (settings == document.end() || !settings->is_object()) return nullptr;
    return *settings;
}

std::string SettingsString(const nlohmann::json& settings, const char* key) {
    if (!settings.is_object()) return {};
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += "'";
    return quoted;
}

// The path of `inner` below `outer` when it lies inside it (both made absolute, links resolved as
// far as they exist); empty otherwise. "." when they are the same folder.
fs::path PathInside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(Absolute(inner), ec);
    if (ec) return {};
    const fs::path b = fs::weakly_canonical(Absolute(outer), ec);
    if (ec) return {};
    const fs::path relative = a.lexically_relative(b);
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return {};
    return relative;
}

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Copies a file to `name` beneath the output folder, replacing the target, and gives the copy the
// source's permission bits (an executable stays executable). A link in the output is refused,
// never written through: the line says so.
bool CopyWithMode(const fs::path& from, const fs::path& outDir, const std::string& name) {
    core::FileWriteError error = core::FileWriteError::None;
    if (core::CopyFileBeneath(from.string(), outDir.string(), name, &error)) return true;
    if (error == core::FileWriteError::Link)
        Fail("--package: refusing to write '%s': it %s\n", Generic(outDir / name).c_str(), core::FileWriteErrorText(error));
    return false;
}

// A file the project folder holds by a path that resolves inside it (a link out of the folder is
// no file of the project's).
bool IsProjectFile(const fs::path& projectDir, const std::string& relative) {
    return core::RegularFileExistsBeneath(projectDir.string(), fs::path(relative).generic_string());
}

bool IsLink(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// The files of the "shaders" folder beside the runtime (the passes the renderer reads from disk)
// staged into the output's own "shaders" folder; -1 after a failure (its line printed).
int StageRuntimeShaders(const fs::path& runtimeDir, const fs::path& outDir) {
    const fs::path shaders = (runtimeDir.empty() ? fs::path(".") : runtimeDir) / "shaders";
    std::error_code ec;
    if (!fs::is_directory(shaders, ec)) return 0;
    int staged = 0;
    fs::directory_iterator it(shaders, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (!CopyWithMode(it->path(), outDir, "shaders/" + it->path().filename().string())) {
            Fail("--package: failed to copy '%s'\n", Generic(it->path()).c_str());
            return -1;
        }
        ++staged;
    }
    if (ec) {
        Fail("--package: listing the runtime's shaders '%s' failed: %s\n", Generic(shaders).c_str(), ec.message().c_str());
        return -1;
    }
    return staged;
}

// A notice a project keeps beside content it got from others: "NOTICE" or "NOTICES", bare or
// with ".md" or ".txt".
bool IsNoticeFile(const fs::path& path) {
    const std::string name = path.filename().string();
    for (const char* notice : {"NOTICE", "NOTICE.md", "NOTICE.txt", "NOTICES", "NOTICES.md", "NOTICES.txt"})
        if (name == notice) return true;
    return false;
}

constexpr uintmax_t kMaxNoticeBytes = 1u << 20;

// The notices of the project's content as one Markdown section for THIRD_PARTY_NOTICES.md, in
// path order, each under its path in the project; empty when the project keeps none. Sources
// count: what ships is made from them (the sample's motion-capture takes are converted at build
// time). Outputs, builds, saved data and version control hold no content and are not searched.
std::string ContentNotices(const fs::path& projectDir, uint32_t& count) {
    count = 0;
    std::vector<std::pair<std::string, std::string>> notices;
    std::error_code ec;
    fs::recursive_directory_iterator it(projectDir, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        fs::path relative = entry.path().lexically_relative(projectDir);
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            const std::string first = relative.empty() ? std::string() : relative.begin()->string();
            if (first != "src" && IsExcludedFromPackage(Generic(relative / "_"))) it.disable_recursion_pending();
            continue;
        }
        if (!IsNoticeFile(entry.path())) continue;
        const std::string relativeText = Generic(relative);
        if (CheckSourceEntry(entry, projectDir).kind != SourceEntryVerdict::Kind::Cook ||
            !IsProjectFile(projectDir, relativeText)) {
            Progress("--package: passed over the notice '%s' (a link that leads outside the project folder)\n",
                     Generic(entry.path()).c_str());
            continue;
        }
        const uintmax_t size = entry.file_size(typeError);
        if (!typeError && size > kMaxNoticeBytes) {
            Progress("--package: passed over the notice '%s' (over 1 MiB)\n", Generic(entry.path()).c_str());
            continue;
        }
        const std::optional<std::string> text = typeError ? std::nullopt : core::ReadWholeFile(entry.path().string());
        if (!text) {
            Progress("--package: passed over the notice '%s' (unreadable)\n", Generic(entry.path()).c_str());
            continue;
        }
        notices.emplace_back(relativeText, *text);
    }
    if (ec) Progress("--package: listing the project folder for notices stopped: %s\n", ec.message().c_str());
    if (notices.empty()) return {};
    std::sort(notices.begin(), notices.end());
    std::string section = "\n## The game's content\n\nThe notices the game's project keeps beside the content it got from others, "
                          "each under its path in the project.\n";
    for (const auto& [path, text] : notices) {
        section += "\n### " + path + "\n\n" + text;
        if (!text.empty() && text.back() != '\n') section += "\n";
    }
    count = static_cast<uint32_t>(notices.size());
    return section;
}

struct Project {
    fs::path file;      // the resolved ".nyraproj"
    fs::path dir;       // its parent, "." when it has none
    std::string name;   // its stem
    std::string prefix; // of every pak entry
};

} // namespace

bool IsExcludedFromPackage(std::string_view relativePath) {
    const fs::path path{std::string(relativePath)};
    if (path.empty()) return false;
    const std::string first = path.begin()->string();
    if (first == "src" || first == "dist" || first == "Saved" || first == ".git" || first == ".vs" ||
        first.rfind("build", 0) == 0)
        return true;
    const std::string name = path.filename().string();
    if (name == "CMakeLists.txt" || name == "CMakePresets.json" || name == "CMakeUserPresets.json" ||
        name == ".gitignore" || name == ".gitattributes" || name == ".dockerignore" || name.rfind("Dockerfile", 0) == 0)
        return true;
    if (relativePath == "LICENSE.txt" || relativePath == "README.txt") return true;
    const std::string extension = path.extension().string();
    for (const char* excluded : {".md", ".in", ".pdb", ".ilk", ".py", ".sh", ".ps1", ".bat", ".cmd"})
        if (extension == excluded) return true;
    return false;
}

bool WriteBinaryFile(const std::string& path, std::string_view bytes) {
    const fs::path target(path);
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    core::FileWriteError error = core::FileWriteError::None;
    if (!core::WriteFileBeneath(target.parent_path().string(), target.filename().string(), data, true, 0644, &error)) {
        if (error == core::FileWriteError::Link)
            Fail("--package: refusing to write '%s': it %s\n", path.c_str(), core::FileWriteErrorText(error));
        return false;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    return !ec && size == bytes.size();
}

bool WriteLicenseFiles(const std::string& outDir, std::string_view contentNotices) {
    const std::pair<const char*, std::string_view> documents[] = {{kNotices, ThirdPartyNoticesText()},
                                                                  {kLicense, EngineLicenseText()}};
    for (const auto& [name, text] : documents) {
        if (text.empty()) {
            Fail("--package: embedded text for '%s' is empty (build problem)\n", name);
            return false;
        }
        const std::string path = Generic(fs::path(outDir) / name);
        const std::string whole = name == kNotices ? std::string(text) + std::string(contentNotices) : std::string(text);
        if (!WriteBinaryFile(path, whole)) {
            Fail("--package: failed to write '%s'\n", path.c_str());
            return false;
        }
    }
    return true;
}

bool IsDllFile(std::string_view path) {
    const std::string name = fs::path{std::string(path)}.filename().string();
    for (size_t at = name.find(".so"); at != std::string::npos; at = name.find(".so", at + 1)) {
        if (at == 0) continue;
        const std::string_view rest = std::string_view(name).substr(at + 3);
        if (rest.empty()) return true;
        // ".so.<version>": each dot-separated part of the version is digits.
        bool version = rest.front() == '.';
        bool digitSeen = false;
        for (size_t i = 1; version && i < rest.size(); ++i) {
            if (rest[i] == '.') {
                version = digitSeen;
                digitSeen = false;
            } else if (rest[i] >= '0' && rest[i] <= '9') {
                digitSeen = true;
            } else {
                version = false;
            }
        }
        if (version && digitSeen) return true;
    }
    return false;
}

std::string MakeLaunchScript(const std::string& exeFile, const std::string& projectPath, const std::string& pakFile) {
    return "#!/bin/sh\n"
           "cd \"$(dirname \"$0\")\" || exit 1\n"
           "exec ./" + ShellQuote(exeFile) + " --game " + ShellQuote("--project=" + projectPath) + " " +
           ShellQuote("--pak=" + pakFile) + " \"$@\"\n";
}

std::string PakEntryPrefix(const std::string& projectFile) {
    const fs::path parent = fs::path(projectFile).parent_path();
    if (parent.empty()) return {};
    fs::path normal = parent.lexically_normal();
    const bool climbs = !normal.empty() && *normal.begin() == "..";
    if (normal.is_absolute() || climbs) {
        // NOTE: the virtual file system drops entry names that are absolute or climb above the
        // content root, so such a project is named by its folder alone.
        normal = Absolute(parent).lexically_normal();
        while (!normal.empty() && normal.filename().empty() && normal != normal.root_path()) normal = normal.parent_path();
        return normal.filename().string();
    }
    std::string text = Generic(normal);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text == "." ? std::string() : text;
}

int RunPackageCommand(const std::string& packageValue, const std::string& outDirValue,
                      const std::optional<std::string>& programPath, const std::string& exeName) {
    std::error_code ec;

    // The project file: the value itself, or the first ".nyraproj" of the folder it names.
    fs::path projectFile(packageValue);
    if (!packageValue.empty() && fs::is_directory(projectFile, ec)) {
        fs::directory_iterator it(projectFile, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".nyraproj") {
                projectFile = it->path();
                break;
            }
        }
        if (ec) return Fail("--package: cannot list '%s': %s\n", packageValue.c_str(), ec.message().c_str());
    }
    if (!IsRegularFile(projectFile) || projectFile.extension() != ".nyraproj")
        return Fail("--package: '%s' is not a .nyraproj (or a dir with one)\n", packageValue.c_str());

    // Names and the output folder.
    Project project;
    project.file = projectFile;
    project.dir = projectFile.has_parent_path() ? projectFile.parent_path() : fs::path(".");
    project.name = projectFile.stem().string();
    project.prefix = PakEntryPrefix(projectFile.string());
    const std::string exeFile = exeName.empty() ? project.name : exeName;
    if (!IsPlainFileName(exeFile)) return Fail("--package: --exe-name '%s' is not a plain file name\n", exeFile.c_str());
    const fs::path outDir = outDirValue.empty() ? fs::path("dist") / project.name : fs::path(outDirValue);
    const std::string outText = Generic(outDir);

    // The walk below skips only its excluded folders; an output anywhere else inside the project
    // would be cooked into its own pak.
    if (const fs::path inside = PathInside(outDir, project.dir);
        !inside.empty() && (inside == "." || !IsExcludedFromPackage(Generic(inside / "_"))))
        return Fail("--package: the output folder '%s' lies inside the project folder '%s'; choose one outside it "
                    "or under its dist/ or build*/ folder\n",
                    outText.c_str(), Generic(project.dir).c_str());
    if (!core::CreateDirectories(outDir.string()))
        return Fail("--package: cannot create the output folder '%s'\n", outText.c_str());

    // NOTE: stale libraries are removed only from a folder an earlier run of this project filled;
    // an --out naming some other folder (a system folder) loses nothing.
    const bool earlierPackage = IsRegularFile(outDir / (project.name + ".pak")) && IsRegularFile(outDir / kLauncher);

    // A fresh staging folder. NOTE: one left by an earlier run carries its mark; anything else
    // of that name is someone's own folder (or a link to one) and loses nothing.
    const fs::path staging = outDir / kStagingFolder;
    std::error_code statusError;
    if (fs::exists(fs::symlink_status(staging, statusError))) {
        if (IsLink(staging) || !IsRegularFile(staging / kStagingMark) || IsLink(staging / kStagingMark))
            return Fail("--package: '%s' exists and was not made by packaging; move it away or choose another --out\n",
                        Generic(staging).c_str());
        fs::remove_all(staging, ec);
    }
    if (ec || !core::CreateDirectories(staging.string()) || !WriteBinaryFile((staging / kStagingMark).string(), {}))
        return Fail("--package: cannot prepare the staging folder '%s'\n", Generic(staging).c_str());

    // The application icon named by the project is a source file, never shipped.
    const nlohmann::json settings = ReadProjectSettings(project.file);
    const std::string appIcon = Generic(fs::path(SettingsString(settings, "appIcon")).lexically_normal());

    // Cook every shippable file into the staging folder.
    ImporterRegistry registry;
    CookPipeline::RegisterDefaultImporters(registry);
    uint32_t cooked = 0, failed = 0, excluded = 0;
    {
        // The cooked models name their textures by the pak's entry names, not by this machine's
        // folder the project was given by.
        const CookPipeline::SourceRootScope scope(project.dir.string(), staging.string(), project.prefix);
        fs::recursive_directory_iterator it(project.dir, fs::directory_options::none, ec);
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            fs::path relative = entry.path().lexically_relative(project.dir);
            if (relative.empty()) relative = entry.path().filename();
            std::error_code typeError;
            if (entry.is_directory(typeError)) {
                if (IsExcludedFromPackage(Generic(relative / "_"))) it.disable_recursion_pending();
                continue;
            }
            const SourceEntryVerdict verdict = CheckSourceEntry(entry, project.dir);
            if (verdict.kind == SourceEntryVerdict::Kind::PassOver) {
                Progress("--package: passed over '%s' (%s)\n", Generic(entry.path()).c_str(), verdict.reason.c_str());
                continue;
            }
            if (verdict.kind == SourceEntryVerdict::Kind::Fail) {
                Fail("--package: cannot open '%s': %s\n", Generic(entry.path()).c_str(), verdict.reason.c_str());
                ++failed;
                continue;
            }
            const std::string relativeText = Generic(relative);
            if (IsExcludedFromPackage(relativeText) ||
                (!appIcon.empty() && appIcon != "." && Generic(relative.lexically_normal()) == appIcon)) {
                ++excluded;
                continue;
            }
            // The importer's write creates the staged folders, never through a link.
            const fs::path destination = staging / relative;
            const std::string source = entry.path().string();
            if (CookPipeline::Import(registry, source, destination.string(), AssetTypeFromPath(source))) ++cooked;
            else ++failed;
        }
        if (ec)
            return Fail("--package: listing the project folder '%s' failed: %s\n", Generic(project.dir).c_str(),
                        ec.message().c_str());
    }

    if (cooked == 0)
        return Fail("--package: no shippable files found under '%s'\n", Generic(project.file.parent_path()).c_str());
    if (failed > 0) return Fail("--package: %u asset(s) failed to cook \u2014 aborting\n", failed);

    // One compressed, signed pak of the staging folder.
    PakWriter writer;
    writer.SetCompress(true);
    writer.SetSign(true);
    uint64_t stagedBytes = 0;
    uint32_t fileCount = 0;
    {
        fs::recursive_directory_iterator it(staging, fs::directory_options::none, ec);
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_regular_file(typeError)) continue;
            const std::string relative = Generic(it->path().lexically_relative(staging));
            if (relative == kStagingMark) continue;
            writer.AddFile(it->path().string(), project.prefix.empty() ? relative : project.prefix + "/" + relative);
            stagedBytes += it->file_size(typeError);
            ++fileCount;
        }
        if (ec)
            return Fail("--package: listing the staging folder '%s' failed: %s\n", Generic(staging).c_str(),
                        ec.message().c_str());
    }

    const fs::path pakPath = outDir / (project.name + ".pak");
    const std::string pakText = Generic(pakPath);
    if (IsLink(pakPath))
        return Fail("--package: refusing to write '%s': it %s\n", pakText.c_str(),
                    core::FileWriteErrorText(core::FileWriteError::Link));
    if (!writer.Write(pakPath.string())) return Fail("--package: failed to write pak '%s'\n", pakText.c_str());
    if (detail::g_AfterPakWritten) detail::g_AfterPakWritten(pakPath.string());
    const uintmax_t pakSize = fs::file_size(pakPath, ec);
    fs::remove_all(staging, ec);
    Progress("Cooked %u asset(s) (%u excluded as sources/build/docs).\n", cooked, excluded);

    // The runtime: only when the program path is known.
    uint32_t runtimeFiles = 0;
    if (programPath && !programPath->empty()) {
        std::string running = core::GetExecutablePath();
        if (running.empty()) running = Absolute(*programPath).string();
        fs::path runtime;
        if (auto value = core::CommandLine::Get().GetValue("runtime-exe"); value && !value->empty()) {
            runtime = Absolute(*value);
        } else if (const fs::path beside = fs::path(running).parent_path() / "runtime" / "NyraEngine";
                   IsRegularFile(beside)) {
            runtime = beside;
        } else {
            runtime = running;
        }
        const std::string runtimeText = Generic(runtime);
        Progress("Runtime: %s\n", runtimeText.c_str());

        const fs::path exePath = outDir / exeFile;
        if (!CopyWithMode(runtime, outDir, exeFile)) return Fail("--package: failed to copy '%s'\n", runtimeText.c_str());

        const std::string icon = SettingsString(ReadProjectSettings(project.file), "icon");
        if (!icon.empty()) {
            const fs::path iconPath = project.dir / icon;
            if (IsRegularFile(iconPath) && !IsProjectFile(project.dir, icon))
                return Fail("--package: icon: '%s' leads outside the project folder\n", Generic(iconPath).c_str());
            std::string error;
            if (!ReplaceExeIcon(exePath.string(), iconPath.string(), error))
                return Fail("--package: icon: %s\n", error.c_str());
            Progress("Icon: %s\n", Generic(iconPath).c_str());
        }

        const fs::path runtimeDir = runtime.parent_path();
        if (earlierPackage) {
            fs::directory_iterator it(outDir, ec);
            for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
                std::error_code typeError;
                if (!it->is_regular_file(typeError) || !IsDllFile(it->path().string())) continue;
                const fs::path name = it->path().filename();
                if (fs::exists(runtimeDir / name, typeError)) continue;
                if (fs::remove(it->path(), typeError)) Progress("Removed stale %s\n", name.c_str());
            }
            if (ec)
                return Fail("--package: listing the output folder '%s' failed: %s\n", outText.c_str(),
                            ec.message().c_str());
        }

        runtimeFiles = 1;
        fs::directory_iterator it(runtimeDir.empty() ? fs::path(".") : runtimeDir, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_regular_file(typeError) || !IsDllFile(it->path().string())) continue;
            if (!CopyWithMode(it->path(), outDir, it->path().filename().string()))
                return Fail("--package: failed to copy '%s'\n", Generic(it->path()).c_str());
            ++runtimeFiles;
        }
        if (ec)
            return Fail("--package: listing the runtime folder '%s' failed: %s\n", Generic(runtimeDir).c_str(),
                        ec.message().c_str());

        // The files the game reads from disk beside its executable, so a moved package needs
        // nothing of the build folder.
        const int shaders = StageRuntimeShaders(runtimeDir, outDir);
        if (shaders < 0) return 1;
        if (shaders == 0) Progress("--package: no shaders folder beside the runtime; the game's fluid surface stays off\n");
        else Progress("Shaders: %d file(s) staged\n", shaders);
    }

    // The documents, the engine's notices followed by those of the game's content.
    uint32_t notices = 0;
    const std::string contentNotices = ContentNotices(project.dir, notices);
    if (!WriteLicenseFiles(outDir.string(), contentNotices)) return 1;
    if (notices > 0) Progress("Notices: %u of the project's notice file(s) added to %s\n", notices, kNotices);
    for (const char* name : {"LICENSE.txt", "README.txt"}) {
        if (!IsRegularFile(project.dir / name)) continue;
        if (!IsProjectFile(project.dir, name)) {
            Progress("--package: passed over '%s' (a link that leads outside the project folder)\n",
                     Generic(project.dir / name).c_str());
            continue;
        }
        if (!CopyWithMode(project.dir / name, outDir, name))
            return Fail("--package: failed to copy the project's %s\n", name);
    }

    // The check, then the launcher.
    const PakSignatureStatus status = VerifyPakSignature(pakPath.string());
    const std::string projectPath =
        project.prefix.empty() ? project.file.filename().string() : project.prefix + "/" + project.file.filename().string();
    const fs::path launcher = outDir / kLauncher;
    const std::string launcherText = Generic(launcher);
    if (!WriteBinaryFile(launcher.string(), MakeLaunchScript(exeFile, projectPath, project.name + ".pak")))
        return Fail("--package: failed to write '%s'\n", launcherText.c_str());
    fs::permissions(launcher, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) return Fail("--package: failed to make '%s' executable\n", launcherText.c_str());

    const unsigned long long percent = stagedBytes == 0 ? 0 : static_cast<unsigned long long>(pakSize) * 100 / stagedBytes;
    Progress("Packaged '%s': %u files, %llu KB -> %llu KB pak (%llu%%), signature %s.\n", project.name.c_str(), fileCount,
             static_cast<unsigned long long>(stagedBytes / 1024), static_cast<unsigned long long>(pakSize / 1024), percent,
             status == PakSignatureStatus::Valid ? "valid" : "UNVERIFIED");
    // NOTE: the engine refuses a pak whose trailer does not match at mount, so such a package
    // would not start; it is a failed run, not a warning.
    if (status != PakSignatureStatus::Valid)
        return Fail("--package: the pak '%s' does not pass its signature check; the engine would refuse it\n",
                    pakText.c_str());
    Progress("Output '%s' (%u runtime files copied; %s + %s staged). Launch: %s\n", outText.c_str(), runtimeFiles, kNotices,
             kLicense, launcherText.c_str());
    return 0;
}

} // namespace nyra::asset
