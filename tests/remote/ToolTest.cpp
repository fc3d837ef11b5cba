// The command-line host takes remote ports as they are and names their failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "RemoteSupport.h"
#include "ToolProcess.h"

namespace {

using scftest::RunTool;
using scftest::ToolProcess;
using scftest::ToolResult;

// Drives the command-line tool with remote URLs where a device path would stand, first for a send
// that must succeed, then for failures that must be named. The fixture joins the remote port to a
// pseudo-terminal, where the test reads what the tool sent. The send has to end before the probe
// connects, because the first failure case needs the port to be held by then.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in the zeroed address lets the kernel pick a free port at bind; getsockname then
    // writes its number back here, so it outlives the closed socket.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(RemoteTool, SendTakesARemotePortAndFailuresAreNamed) {
    scftest::RemoteFixture remote;
    ASSERT_TRUE(remote.Start());
    {
        ToolProcess tool({"send", "--port", remote.Url(), "--baud", "115200"});
        // The 0xFF byte is Telnet's command prefix and has to be doubled on an RFC 2217
        // connection, so the same 8 bytes at the far end show that the escaping is undone.
        ASSERT_TRUE(tool.Write(std::string("hello\xff\r\n", 8)));
        tool.CloseInput();
        const ToolResult result = tool.Wait();
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    EXPECT_EQ(remote.Pty().ReadExactly(8), std::string("hello\xff\r\n", 8));

    // Declared outside the loop so that it still holds the port when both commands try it.
    scftest::Probe holder;
    ASSERT_EQ(scftest::ConnectTo(holder, remote.Url()), SCF_SUCCESS);
    struct Case {
        std::string m_Port;
        const char* m_Cause;
        const char* m_Error;
    } cases[] = {
        {remote.Url(), "held by another program", "ERROR_ACCESS_DENIED"},
        {"rfc2217://127.0.0.1:" + std::to_string(ClosedPort()), "refused", "ERROR_CONNECTION_REFUSED"},
        {"rfc2217://127.0.0.1", "malformed port", "ERROR_INVALID_NAME"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"send", "open"}) {
            const ToolResult result = RunTool({command, "--port", c.m_Port});
            EXPECT_EQ(result.exitCode, 1) << command << " " << c.m_Port;
            EXPECT_TRUE(Contains(result.err, c.m_Cause)) << result.err;
            EXPECT_TRUE(Contains(result.err, c.m_Error)) << result.err;
        }
    }
}

}  // namespace
