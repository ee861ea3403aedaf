/*
 * Turns GLSL source into SPIR-V by running an external compiler as a child process. CompileGLSL
 * writes the source to a uniquely named scratch file, runs the compiler on it, reads the output
 * file back, deletes both files and validates the words before handing them out. On failure the
 * result is returned before its spirv field is filled, so callers test that field for emptiness.
 * Threads share three things: the compiler path, guarded by a mutex, the atomic name counter, and
 * the scratch folder, which is created on first use.
 */
#include "rhi/ShaderCompiler.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spirv-tools/libspirv.hpp>

#include "core/Files.h"
#include "core/Log.h"

extern char** environ;

namespace nyra::rhi {
namespace {

namespace fs = std::filesystem;

std::mutex g_CompilerPathMutex;
std::string g_CompilerPath = "glslc";
std::atomic<uint64_t> g_ScratchCounter{0};

const char* StageOption(ShaderStage stage) {
    switch (stage) {
    case ShaderStage::Vertex: return "-fshader-stage=vertex";
    case ShaderStage::Compute: return "-fshader-stage=compute";
    case ShaderStage::Mesh: return "-fshader-stage=mesh";
    case ShaderStage::Task: return "-fshader-stage=task";
    // Fragment has no case of its own, so it lands here together with any value the switch does
    // not list.
    default: return "-fshader-stage=fragment";
    }
}

// The private scratch folder, created once per process with mkdtemp (mode 0700) in the
// system temporary folder, else in the working folder; removed at exit.
// NOTE: the path is never destroyed, so the exit handler can still read it.
const fs::path& ScratchFolder() {
    // The static is initialised once, even when several threads make the first call together. A
    // failure is remembered too: the empty path is stored and later calls do not try again.
    static const fs::path* folder = [] {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec || base.empty()) base = fs::current_path(ec);
        std::string pattern = (base / "nyra_shaders_XXXXXX").string();
        // mkdtemp replaces the trailing X characters in place, so afterwards pattern holds the
        // name of the folder it created.
        if (!mkdtemp(pattern.data())) {
            LogRHI.Error("CompileGLSL: cannot create a scratch folder in '{}' ({})", base.string(), std::strerror(errno));
            return new fs::path();
        }
        // Registered only once the folder exists, so the handler never hands an empty path to
        // remove_all.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(ScratchFolder(), ignored);
        });
        return new fs::path(pattern);
    }();
    return *folder;
}

// When started is false, error holds the reason and the other fields keep their defaults. When it
// is true, output and exitCode describe the finished run.
struct ProcessOutput {
    bool started = false;
    int exitCode = -1;
    std::string output;
    std::string error;
};

// Runs the program with the argument vector, stdin from /dev/null, stdout and stderr into
// one pipe that is read to its end, then waits for the exit status. A program named without a
// slash is looked up on PATH; either way it is executed directly, never through a shell.
ProcessOutput RunProcess(const std::string& program, const std::vector<std::string>& args) {
    ProcessOutput result;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of programs started by other threads; a stray copy of
    // the write end would delay the end of file that the read loop waits for. The copies made by
    // dup2 on 1 and 2 do not carry the flag, so the child keeps those.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

    std::vector<char*> argv;
    // The pointers borrow the strings in args, which must stay unchanged until the spawn call
    // returns. The cast is needed because posix_spawnp takes an array of non-const char pointers.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end before reading, or read would never report end of
    // file.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        // posix_spawnp returns the error number itself, so errno is not consulted here.
        result.error = std::strerror(spawned);
        return result;
    }
    result.started = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n > 0) {
            // Output beyond about 1 MiB is dropped, but the pipe is still drained so that a
            // talkative child does not block on a full pipe. The size is tested before appending,
            // so the text can end up to 4095 bytes over the limit.
            if (result.output.size() < (1u << 20)) result.output.append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by signal is folded into a non-zero code as shells do: signal 9 gives 128 + 9 = 137,
    // which callers treat as an ordinary failure.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

} // namespace

void SetShaderCompilerPath(std::string path) {
    std::lock_guard lock(g_CompilerPathMutex);
    g_CompilerPath = std::move(path);
}

// Returns a copy made under the lock, so a compile under way keeps the path it read even if
// another thread sets a new one.
std::string GetShaderCompilerPath() {
    std::lock_guard lock(g_CompilerPathMutex);
    return g_CompilerPath;
}

// Yields a stem without extension, such as nyra_shader_4321_0 for the first call in process 4321;
// the caller appends one suffix per file. An empty path means there is no scratch folder.
fs::path MakeShaderScratchPaths() {
    const fs::path& folder = ScratchFolder();
    if (folder.empty()) return {};
    const uint64_t counter = g_ScratchCounter.fetch_add(1);
    return folder / ("nyra_shader_" + std::to_string(static_cast<long long>(getpid())) + "_" + std::to_string(counter));
}

bool ValidateSpirv(const uint8_t* data, size_t size, std::string* error) {
    if (!data || size == 0 || size % 4 != 0) {
        if (error) *error = "SPIR-V of " + std::to_string(size) + " bytes is not a whole number of words";
        return false;
    }
    std::vector<uint32_t> words(size / 4);
    // Copied rather than cast, because a byte pointer need not be aligned for 32-bit words.
    std::memcpy(words.data(), data, size);
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_3);
    std::string message;
    tools.SetMessageConsumer([&message](spv_message_level_t, const char*, const spv_position_t&, const char* text) {
        // Only the first message is kept, as one reason is enough for the caller's log line.
        if (message.empty()) message = text;
    });
    if (!tools.Validate(words)) {
        if (error) *error = message.empty() ? "invalid SPIR-V" : message;
        return false;
    }
    return true;
}

ShaderCompileResult CompileGLSL(std::string_view source, ShaderStage stage, const std::string& includeDir) {
    LogRHI.Info("CompileGLSL: stage={}, source={} bytes", static_cast<uint32_t>(stage), source.size());
    ShaderCompileResult result;
    if (source.empty()) {
        LogRHI.Error("CompileGLSL: empty source provided");
        return result;
    }
    const fs::path base = MakeShaderScratchPaths();
    if (base.empty()) return result; // the scratch folder logged why
    const std::string glslPath = base.string() + ".glsl";
    const std::string spvPath = base.string() + ".spv";

    // O_EXCL makes the open fail if the name already exists, so an existing file is never
    // overwritten.
    const int fd = open(glslPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        LogRHI.Error("CompileGLSL: cannot write scratch file '{}'", glslPath);
        return result;
    }
    size_t written = 0;
    while (written < source.size()) {
        // write may accept only part of the data, so the loop resumes at the first byte not yet
        // written.
        const ssize_t n = write(fd, source.data() + written, source.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    close(fd);

    result.stage = stage;
    // Also used before the compiler has produced anything: removing a missing file is harmless,
    // and the error_code overloads do not throw for file system errors.
    auto removeScratch = [&] {
        std::error_code ignored;
        fs::remove(glslPath, ignored);
        fs::remove(spvPath, ignored);
    };
    if (written != source.size()) {
        LogRHI.Error("CompileGLSL: cannot write scratch file '{}'", glslPath);
        removeScratch();
        return result;
    }

    const std::string compiler = GetShaderCompilerPath();
    // The first element is only the name the child sees as argv[0]; the program that runs is the
    // configured path. Each argument is its own string, so paths with spaces need no quoting.
    std::vector<std::string> args = {"glslc", StageOption(stage), "-o", spvPath};
    if (!includeDir.empty()) {
        args.push_back("-I");
        args.push_back(includeDir);
    }
    args.push_back(glslPath);
    const ProcessOutput run = RunProcess(compiler, args);
    // Stored before the checks below, so the caller gets the diagnostics of a failed run as well
    // as the warnings of a successful one.
    result.messages = Trimmed(run.output);
    if (!run.started) {
        LogRHI.Error("CompileGLSL: cannot run '{}' ({})", compiler, run.error);
        removeScratch();
        return result;
    }
    if (run.exitCode != 0) {
        LogRHI.Error("CompileGLSL: glslc failed (exit code {}): {}", run.exitCode, result.messages);
        removeScratch();
        return result;
    }

    std::optional<std::string> bytes = core::ReadWholeFile(spvPath);
    removeScratch();
    if (!bytes) return result;
    LogRHI.Info("CompileGLSL: compiled {} bytes SPIR-V", bytes->size());
    std::string reason;
    // An exit code of zero is not enough: a truncated or malformed output file is turned away
    // here.
    if (!ValidateSpirv(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), &reason)) {
        LogRHI.Error("CompileGLSL: refused the compiler's output: {}", reason);
        return result;
    }
    result.spirv.assign(bytes->begin(), bytes->end());
    return result;
}

} // namespace nyra::rhi
