// What `serialscf send` counts as handed to a device server is what reaches
// it: the tool releases the port and exits at once after its last chunk, and
// nothing the count holds may be lost. The tool's sockets get a small send
// buffer (SmallSendBuffer.cpp, preloaded) and the path to the server is slow,
// so that the port still holds bytes when the tool ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "RemoteSupport.h"
#include "SlowPath.h"
#include "TlsSupport.h"
#include "ToolProcess.h"

namespace {

using namespace std::chrono_literals;

TEST(RemoteToolClose, TheCountHandedToTheServerIsTheCountThatArrives) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "in clear");
        scftest::RemoteFixture remote(tls ? scftest::ServerSsl("localhost") : "");
        ASSERT_TRUE(remote.Start());
        scftest::FarEnd farEnd(remote.Pty());
        scftest::SlowRelay relay(remote.Server().Port());
        const std::string port = std::string(tls ? "rfc2217+tls://localhost:" : "rfc2217://127.0.0.1:") +
                                 std::to_string(relay.Port()) + (tls ? scftest::TlsOptions("ca.pem") : "");
        const std::size_t size = std::size_t{256} * 1024;
        const std::string sent = scftest::Pattern(size, 13);
        scftest::ToolSetup setup;
        setup.m_Environment = {{"LD_PRELOAD", SERIALSCF_SMALL_SEND_BUFFER}};
        scftest::ToolProcess tool({"send", "--port", port, "--baud", "4000000"}, setup);
        ASSERT_TRUE(tool.Write(sent));
        tool.CloseInput();
        const scftest::ToolResult result = tool.Wait(60s);
        EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
        EXPECT_NE(result.m_Err.find("262144 bytes handed to the device server"), std::string::npos)
            << result.m_Err;
        relay.Hurry();
        const std::string got = farEnd.WaitFor(size, 10s);
        EXPECT_EQ(got.size(), size) << "bytes counted as handed over never arrived";
        EXPECT_TRUE(got == sent) << "what arrived is not what was sent";
    }
}

}  // namespace
