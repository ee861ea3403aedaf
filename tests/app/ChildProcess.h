// Runs a program as a child process with its standard output and error captured together,
// for the tests that drive the real engine executable.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace nyra::test {

class ChildProcess {
public:
    // Starts `program` with `args` (without the program itself); `env` entries are set (an
    // empty value unsets the variable) on top of this process's environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}, const std::string& workingDir = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_Pid > 0; }
    // Reads output until it contains `text` or `timeoutSeconds` pass; true when found.
    bool WaitForOutput(const std::string& text, double timeoutSeconds);
    void Signal(int signalNumber);
    // Waits for the exit (killing the child after the timeout); returns the exit code, or
    // 128 + signal when a signal ended it, or -1 on timeout.
    int Wait(double timeoutSeconds);
    // Without blocking: takes the output written so far and tells whether the child has ended
    // (its exit code, as Wait gives it, in `code`).
    bool TryWait(int& code);
    const std::string& Output() const { return m_Output; }
    // The last non-empty line of the output.
    std::string LastLine() const;

private:
    bool ReadSome(double timeoutSeconds);

    pid_t m_Pid = -1;
    int m_Fd = -1;
    bool m_Exited = false;
    int m_ExitCode = -1;
    std::string m_Output;
};

// Runs to completion and returns the exit code; output in `output`.
int RunProcess(const std::string& program, const std::vector<std::string>& args, std::string& output,
               const std::map<std::string, std::string>& env = {}, double timeoutSeconds = 30.0);

} // namespace nyra::test
