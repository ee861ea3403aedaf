// What the benchmarks that run the engine executable do in the forked child before execv.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace nyra::bench {

// Sends the child's output to /dev/null, enters `dir` (exits with 126 when it cannot) and
// points the engine's user data at `userData`, with no workspace from the environment.
inline void PrepareEngineChild(const std::filesystem::path& dir, const std::string& userData) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("NYRA_USER_DATA_ROOT", userData.c_str(), 1);
    unsetenv("NYRA_WORKSPACE");
}

} // namespace nyra::bench
