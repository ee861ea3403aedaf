/*
 * Starts a program with fork and execve and collects its output through one pipe shared by
 * standard output and error. The constructor leaves the process id and the pipe's read end in the
 * object, and ReadSome moves bytes from the pipe into m_Output for the waiting methods. A closed
 * pipe is marked by m_Fd = -1 and a reaped child by m_Exited, after which its process id is no
 * longer signalled or waited for.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace nyra::test {
namespace {
// A steady clock, so deadlines do not shift when the system time is changed.
double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

// If the pipe or the fork fails, m_Pid stays -1 and Started() is false. A failed chdir or execve
// happens in the child and shows up only as exit code 126 or 127.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& workingDir) {
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value.empty()) merged.erase(name);
        else merged[name] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : merged) envStrings.push_back(name + "=" + value);
    // Holds pointers into envStrings, which must not grow from here on.
    std::vector<char*> envp;
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    // The close-on-exec flag is not inherited by dup2 copies, so the child's output survives
    // execve while the original ends do not.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(126);
        // No PATH search takes place, and a relative program path resolves against workingDir
        // because chdir came first.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // With the write end still open here, read would never report the end of the output.
    close(fds[1]);
    m_Pid = pid;
    m_Fd = fds[0];
}

ChildProcess::~ChildProcess() {
    if (m_Pid > 0 && !m_Exited) {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
    if (m_Fd >= 0) close(m_Fd);
}

// Returns true only when bytes arrived. A timeout leaves the pipe open, while end of file or a
// read error closes it.
bool ChildProcess::ReadSome(double timeoutSeconds) {
    if (m_Fd < 0) return false;
    pollfd pfd{m_Fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(timeoutSeconds * 1000.0));
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(m_Fd, buffer, sizeof buffer);
    if (n <= 0) {
        close(m_Fd);
        m_Fd = -1;
        return false;
    }
    m_Output.append(buffer, static_cast<size_t>(n));
    return true;
}

// Searches all output so far, so text split over two reads is found.
bool ChildProcess::WaitForOutput(const std::string& text, double timeoutSeconds) {
    const double deadline = Now() + timeoutSeconds;
    while (m_Output.find(text) == std::string::npos) {
        const double left = deadline - Now();
        if (left <= 0.0 || m_Fd < 0) return false;
        ReadSome(left);
    }
    return true;
}

void ChildProcess::Signal(int signalNumber) {
    if (m_Pid > 0 && !m_Exited) kill(m_Pid, signalNumber);
}

int ChildProcess::Wait(double timeoutSeconds) {
    if (m_Pid <= 0) return -1;
    if (m_Exited) return m_ExitCode;
    const double deadline = Now() + timeoutSeconds;
    // Drain the pipe to its end so the child never blocks on a full pipe.
    while (m_Fd >= 0 && Now() < deadline) ReadSome(deadline - Now());
    int status = 0;
    while (true) {
        // Polled every 10 ms, because a child can close its output and still run on.
        const pid_t done = waitpid(m_Pid, &status, WNOHANG);
        if (done == m_Pid) break;
        if (Now() >= deadline) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, &status, 0);
            m_Exited = true;
            // m_ExitCode keeps its -1, so a later Wait gives the same answer.
            return -1;
        }
        usleep(10000);
    }
    m_Exited = true;
    // A child ended by SIGKILL (9) gives 137.
    m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return m_ExitCode;
}

bool ChildProcess::TryWait(int& code) {
    if (m_Pid <= 0) {
        code = -1;
        return true;
    }
    // Emptying the pipe first lets a child blocked on a full pipe go on.
    while (m_Fd >= 0 && ReadSome(0.0)) {
    }
    if (!m_Exited) {
        int status = 0;
        if (waitpid(m_Pid, &status, WNOHANG) != m_Pid) return false;
        m_Exited = true;
        m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    // The rest of the output once the child is gone.
    while (m_Fd >= 0 && ReadSome(0.1)) {
    }
    code = m_ExitCode;
    return true;
}

// For "a\nb\n", end drops from 4 to 3, the newline before it is at 1, and one character from index
// 2 gives "b".
std::string ChildProcess::LastLine() const {
    size_t end = m_Output.size();
    while (end > 0 && (m_Output[end - 1] == '\n' || m_Output[end - 1] == '\r')) --end;
    const size_t start = m_Output.rfind('\n', end == 0 ? 0 : end - 1);
    return m_Output.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

int RunProcess(const std::string& program, const std::vector<std::string>& args, std::string& output,
               const std::map<std::string, std::string>& env, double timeoutSeconds) {
    ChildProcess child(program, args, env);
    const int code = child.Wait(timeoutSeconds);
    output = child.Output();
    return code;
}

} // namespace nyra::test
