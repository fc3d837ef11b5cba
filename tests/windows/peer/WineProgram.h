// A Windows program run under wine-run from the Linux side, as a test sees a
// command-line tool: its standard input written and closed by the test, its
// standard output and error collected apart, its exit status waited for
// within a bound. For the tool's tests against servers on 127.0.0.1.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace scftest {

class WineProgram {
public:
    struct Result {
        int m_ExitCode = -1;  // -1 when it had to be killed
        std::string m_Out;
        std::string m_Err;
    };

    // `command` is wine-run, the program and its arguments.
    explicit WineProgram(const std::vector<std::string>& command) {
        int input[2];
        int output[2];
        int errors[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
            ::pipe2(errors, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        m_Pid = ::fork();
        if (m_Pid < 0) throw std::runtime_error("fork failed");
        if (m_Pid == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::dup2(errors[1], STDERR_FILENO);
            std::vector<char*> argv;
            for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        ::close(errors[1]);
        m_Input = input[1];
        m_Collector = std::thread([this, out = output[0], err = errors[0]] { Collect(out, err); });
    }

    ~WineProgram() {
        CloseInput();
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
        if (m_Collector.joinable()) m_Collector.join();
    }
    WineProgram(const WineProgram&) = delete;
    WineProgram& operator=(const WineProgram&) = delete;

    // Every byte, or false when the program stopped taking them.
    bool Write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(m_Input, bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) return false;
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    void CloseInput() {
        if (m_Input >= 0) ::close(m_Input);
        m_Input = -1;
    }

    // The program's end, or its kill once `limit` passed.
    Result Wait(std::chrono::seconds limit) {
        Result result;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(m_Pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_Pid, SIGKILL);
                ::waitpid(m_Pid, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_Pid = -1;
        if (m_Collector.joinable()) m_Collector.join();
        if (status != -1 && WIFEXITED(status)) result.m_ExitCode = WEXITSTATUS(status);
        result.m_Out = m_Out;
        result.m_Err = m_Err;
        return result;
    }

private:
    void Collect(int out, int err) {
        pollfd streams[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        std::string* into[2] = {&m_Out, &m_Err};
        int open = 2;
        while (open > 0 && ::poll(streams, 2, -1) > 0) {
            for (int index = 0; index < 2; ++index) {
                if (streams[index].fd < 0 || streams[index].revents == 0) continue;
                char chunk[4096];
                const ssize_t got = ::read(streams[index].fd, chunk, sizeof chunk);
                if (got > 0) {
                    into[index]->append(chunk, static_cast<std::size_t>(got));
                    continue;
                }
                ::close(streams[index].fd);
                streams[index].fd = -1;
                --open;
            }
        }
    }

    pid_t m_Pid = -1;
    int m_Input = -1;
    std::thread m_Collector;
    std::string m_Out;
    std::string m_Err;
};

}  // namespace scftest
