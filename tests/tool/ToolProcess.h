// Runs the built serialscf as a child process with its standard streams on
// pipes, so that tests see exactly what a user of the program sees.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "UniqueFd.h"

namespace scftest {

struct ToolResult {
    int m_ExitCode = -1;  // 128 + the signal when one ended it; -1 when it had to be killed
    std::string m_Out;
    std::string m_Err;
};

struct ToolSetup {
    int m_TerminalInput = -1;  // a descriptor for standard input instead of a pipe: a terminal, a file
    int m_TerminalError = -1;  // and for standard error
    int m_Output = -1;         // and for standard output: a terminal, /dev/full
    std::string m_Plugin;      // SERIALSCF_PLUGIN for the program; unset when empty
    std::vector<std::pair<std::string, std::string>> m_Environment;  // more variables for the program
    std::vector<int> m_Closed;     // standard descriptors the program starts without
    rlim_t m_DescriptorLimit = 0;  // RLIMIT_NOFILE for the program; 0 leaves it
    uid_t m_User = 0;              // run as this user (and its own group alone), from root; 0 leaves it
    // With m_TerminalInput: the program runs as a job of a shell whose
    // controlling terminal that is, as an interactive shell starts it.
    enum class Job { None, Foreground, Background } m_Job = Job::None;
};

class ToolProcess {
    // The program's standard input, output and error, in the child.
    struct Streams {
        int m_In;
        int m_Out;
        int m_Err;
    };
    // The job shell's ends of its two pipes: told to bring the job forward,
    // and reporting the job's pid and its stops.
    struct ShellPipes {
        int m_Control;
        int m_Report;
    };

public:
    explicit ToolProcess(const std::vector<std::string>& args, const ToolSetup& setup = {}) {
        signal(SIGPIPE, SIG_IGN);  // a child that ended early must fail a write, not end the test
        // Each pipe's ends are owned from the start, so a failure closes what was made before it.
        Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
        const bool job = setup.m_Job != ToolSetup::Job::None;
        Pipe control, report;
        if (job) {
            control = MakePipe();
            report = MakePipe();
        }
        m_Pid = fork();
        if (m_Pid < 0) throw std::runtime_error("fork failed");
        if (m_Pid == 0) {
            const int input = setup.m_TerminalInput >= 0 ? setup.m_TerminalInput : in.m_Read.Get();
            const int error = setup.m_TerminalError >= 0 ? setup.m_TerminalError : err.m_Write.Get();
            const int output = setup.m_Output >= 0 ? setup.m_Output : out.m_Write.Get();
            const Streams streams{input, output, error};
            if (job) JobShell(args, setup, ShellPipes{control.m_Read.Get(), report.m_Write.Get()}, streams);
            Exec(args, setup, streams);
        }
        m_In = std::move(in.m_Write);
        m_Out = std::move(out.m_Read);
        m_Err = std::move(err.m_Read);
        if (job) {
            m_Control = std::move(control.m_Write);
            m_Report = std::move(report.m_Read);
            report.m_Write.Reset();
            if (read(m_Report.Get(), &m_Job, sizeof m_Job) != sizeof m_Job) {
                // A constructor that throws runs no destructor: the child is ended here.
                Stop();
                throw std::runtime_error("no job");
            }
        }
    }

    ~ToolProcess() { Stop(); }

    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool Write(const std::string& data) {
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t put = write(m_In.Get(), data.data() + done, data.size() - done);
            if (put <= 0) return false;
            done += static_cast<std::size_t>(put);
        }
        return true;
    }

    void CloseInput() { m_In.Reset(); }

    // Collects the output until the program ends; kills it after `timeout`.
    // Standard input stays as it is: CloseInput() ends it.
    ToolResult Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while ((m_Out.Valid() || m_Err.Valid()) && std::chrono::steady_clock::now() < deadline)
            Drain(deadline);
        int status = 0;
        // Closed standard streams end no pipe: the exit itself is waited for.
        pid_t ended = 0;
        while ((ended = waitpid(m_Pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended == 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, &status, 0);
        }
        m_Pid = -1;
        ToolResult result{-1, m_Collected[0], m_Collected[1]};
        if (ended != 0) result.m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

    pid_t Pid() const { return m_Job > 0 ? m_Job : m_Pid; }

    // To the program itself, also when it runs as a job.
    void Signal(int signal) const { kill(m_Job > 0 ? m_Job : m_Pid, signal); }

    // Standard output so far, collected for `duration` while the program runs.
    const std::string& OutputAfter(std::chrono::milliseconds duration) {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        while ((m_Out.Valid() || m_Err.Valid()) && std::chrono::steady_clock::now() < deadline)
            Drain(deadline);
        return m_Collected[0];
    }

    // Collects the output until standard error has `part`, for at most `timeout`.
    bool WaitForError(const std::string& part, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_Collected[1].find(part) == std::string::npos && (m_Out.Valid() || m_Err.Valid()) &&
               std::chrono::steady_clock::now() < deadline) {
            Drain(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        }
        return m_Collected[1].find(part) != std::string::npos;
    }

    // Brings a background job to the foreground, as a shell's fg does.
    bool Foreground() { return m_Control.Valid() && write(m_Control.Get(), "f", 1) == 1; }

    // True once the program, run as a job, has stopped within `timeout`.
    bool WaitStopped(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        pollfd ready = {m_Report.Get(), POLLIN, 0};
        char stopped = 0;
        return m_Report.Valid() && poll(&ready, 1, static_cast<int>(timeout.count())) == 1 &&
               read(m_Report.Get(), &stopped, 1) == 1;
    }

private:
    using UniqueFd = platform::posix::UniqueFd;

    struct Pipe {
        UniqueFd m_Read;
        UniqueFd m_Write;
    };

    static Pipe MakePipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
    }

    void Stop() {
        if (m_Job > 0) kill(m_Job, SIGKILL);
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        m_Pid = -1;
    }

    [[noreturn]] static void Exec(const std::vector<std::string>& args, const ToolSetup& setup,
                                  const Streams& streams) {
        dup2(streams.m_In, STDIN_FILENO);
        dup2(streams.m_Out, STDOUT_FILENO);
        dup2(streams.m_Err, STDERR_FILENO);
        close_range(STDERR_FILENO + 1, ~0u, 0);  // the test's own descriptors stay its own
        for (int fd : setup.m_Closed) close(fd);
        // A signal that dumps core (SIGQUIT) leaves no core file behind.
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (setup.m_DescriptorLimit != 0) {
            const rlimit limit = {setup.m_DescriptorLimit, setup.m_DescriptorLimit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (setup.m_User != 0 &&
            (setgroups(0, nullptr) != 0 || setgid(setup.m_User) != 0 || setuid(setup.m_User) != 0))
            _exit(126);
        for (const auto& [name, value] : setup.m_Environment) setenv(name.c_str(), value.c_str(), 1);
        if (setup.m_Plugin.empty()) {
            unsetenv("SERIALSCF_PLUGIN");
        } else {
            setenv("SERIALSCF_PLUGIN", setup.m_Plugin.c_str(), 1);
        }
        std::vector<char*> argv;
        static char program[] = SERIALSCF_TOOL_PATH;
        argv.push_back(program);
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }

    // A shell in miniature: leads a session on the terminal and starts the
    // program as a job, a process group of its own, in the foreground or the
    // background. It reports the job's pid, then each stop; told "f", it
    // brings the job forward and continues it, as fg does. It ends with the
    // job's status.
    [[noreturn]] static void JobShell(const std::vector<std::string>& args, const ToolSetup& setup,
                                      const ShellPipes& pipes, const Streams& streams) {
        const int in = streams.m_In;  // the terminal
        const int control = pipes.m_Control;
        const int report = pipes.m_Report;
        signal(SIGTTOU, SIG_IGN);
        if (setsid() < 0 || ioctl(in, TIOCSCTTY, 0) != 0) _exit(126);
        const bool foreground = setup.m_Job == ToolSetup::Job::Foreground;
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            if (foreground) tcsetpgrp(in, getpid());
            signal(SIGTTOU, SIG_DFL);
            Exec(args, setup, streams);
        }
        setpgid(job, job);
        if (foreground) tcsetpgrp(in, job);
        if (write(report, &job, sizeof job) != sizeof job) _exit(126);
        for (;;) {
            int status = 0;
            const pid_t changed = waitpid(job, &status, WNOHANG | WUNTRACED);
            if (changed == job && WIFSTOPPED(status)) {
                tcsetpgrp(in, getpgrp());
                if (write(report, "s", 1) != 1) _exit(126);
            } else if (changed == job) {
                _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
            }
            pollfd told = {control, POLLIN, 0};
            char command = 0;
            if (poll(&told, 1, 5) == 1 && read(control, &command, 1) == 1 && command == 'f') {
                tcsetpgrp(in, job);
                kill(-job, SIGCONT);
            }
        }
    }

    void Drain(std::chrono::steady_clock::time_point deadline) {
        pollfd fds[2] = {{m_Out.Get(), POLLIN, 0}, {m_Err.Get(), POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (poll(fds, 2, static_cast<int>(left.count()) + 1) <= 0) return;
        UniqueFd* fd[2] = {&m_Out, &m_Err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(fd[i]->Get(), buffer, sizeof buffer);
            if (got > 0) {
                m_Collected[i].append(buffer, static_cast<std::size_t>(got));
            } else {
                fd[i]->Reset();
            }
        }
    }

    pid_t m_Pid = -1;
    UniqueFd m_In;
    UniqueFd m_Out;
    UniqueFd m_Err;
    UniqueFd m_Control;  // to the job shell
    UniqueFd m_Report;   // from it
    pid_t m_Job = -1;
    std::string m_Collected[2];
};

inline ToolResult RunTool(const std::vector<std::string>& args, const ToolSetup& setup = {}) {
    ToolProcess tool(args, setup);
    tool.CloseInput();
    return tool.Wait();
}

}  // namespace scftest
