// Configurations the transport must refuse, each with a clear result code
// (and, for a failed open, a last error that names the cause), holding and
// leaking nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "PlatformConstants.h"
#include "PtySupport.h"

using namespace reliability;
using platform::DWORD;

namespace {

// The pty's slave opened by the transport in a child process, for as long as
// this object lives.
class HeldElsewhere {
public:
    explicit HeldElsewhere(const std::string& port) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_Release) != 0) return;
        m_Child = ::fork();
        if (m_Child == 0) {
            ::close(ready[0]);
            ::close(m_Release[1]);
            SCF* transport = GetSCF();
            const int result = ConnectTo(*transport, port);
            if (::write(ready[1], &result, sizeof result) != sizeof result) std::_Exit(1);
            char any;
            static_cast<void>(::read(m_Release[0], &any, 1));
            std::_Exit(0);
        }
        ::close(ready[1]);
        ::close(m_Release[0]);
        if (::read(ready[0], &m_Result, sizeof m_Result) != sizeof m_Result) m_Result = 0;
        ::close(ready[0]);
    }
    ~HeldElsewhere() {
        ::close(m_Release[1]);
        if (m_Child > 0) ::waitpid(m_Child, nullptr, 0);
    }
    int Result() const { return m_Result; }

private:
    pid_t m_Child = -1;
    int m_Release[2] = {-1, -1};
    int m_Result = 0;
};

struct Case {
    std::string what;
    std::function<void(ResDataObject&)> change;
    int result;
    std::set<DWORD> errors;  // for SCF_ERR_OPEN: the last errors that name the cause
};

TEST(BadInput, EachConfigurationGetsAClearCodeAndHoldsNothing) {
    scftest::PtyPair pty;
    scftest::PtyPair held;
    HeldElsewhere holder(held.SlavePath());
    ASSERT_EQ(holder.Result(), SCF_SUCCESS) << "the other process could not take the port";
    scftest::PtyPair heldHere;
    auto* keeper = new Probe();
    ASSERT_EQ(ConnectTo(*keeper, heldHere.SlavePath()), SCF_SUCCESS);
    char fileName[] = "/tmp/serialscf-regular-XXXXXX";
    const int file = ::mkstemp(fileName);
    ASSERT_GE(file, 0);
    ::close(file);

    auto port = [](std::string path) {
        return [path](ResDataObject& config) { config.Add("port", path.c_str()); };
    };
    auto set = [](const char* key, const char* text) {
        return [=](ResDataObject& config) { config.Add(key, text); };
    };
    std::vector<Case> cases = {
        {"type TCP", set("type", "TCP"), SCF_ERR_PARAM, {}},
        {"type as a number", [](ResDataObject& config) { config.Add("type", 5); }, SCF_ERR_PARAM, {}},
        {"negative parity", [](ResDataObject& config) { config.Add("parity", -1); }, SCF_ERR_PARAM, {}},
        {"baud rate as a word", set("baudrate", "fast"), SCF_ERR_PARAM, {}},
        {"negative baud rate", set("baudrate", "-9600"), SCF_ERR_PARAM, {}},
        {"baud rate above 32 bits", set("baudrate", "4294967296"), SCF_ERR_PARAM, {}},
        {"empty byte size", set("bytesize", ""), SCF_ERR_PARAM, {}},
        {"fractional stop bits", set("stopbits", "1.5"), SCF_ERR_PARAM, {}},
        // A line setting the device refuses does not fail the connection.
        {"byte size 99", set("bytesize", "99"), SCF_SUCCESS, {}},
        {"parity code 9", set("parity", "9"), SCF_SUCCESS, {}},
        {"baud rate 4294967295", set("baudrate", "4294967295"), SCF_SUCCESS, {}},
        {"empty port", port(""), SCF_ERR_OPEN, {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}},
        {"4,096-character port",
         port("/dev/" + std::string(4091, 'p')),
         SCF_ERR_OPEN,
         {ERROR_FILENAME_EXCED_RANGE}},
        {"missing port", port("/dev/serialscf-no-such-port"), SCF_ERR_OPEN, {ERROR_FILE_NOT_FOUND}},
        {"port in a missing folder",
         port("/dev/serialscf-no-such-folder/tty0"),
         SCF_ERR_OPEN,
         {ERROR_PATH_NOT_FOUND}},
        {"regular file", port(fileName), SCF_ERR_OPEN, {ERROR_NOT_SUPPORTED}},
        {"directory", port("/tmp"), SCF_ERR_OPEN, {ERROR_NOT_SUPPORTED}},
        {"/dev/null", port("/dev/null"), SCF_ERR_OPEN, {ERROR_NOT_SUPPORTED}},
        {"port held by another process", port(held.SlavePath()), SCF_ERR_OPEN, {ERROR_ACCESS_DENIED}},
        {"port held by another transport", port(heldHere.SlavePath()), SCF_ERR_OPEN, {ERROR_ACCESS_DENIED}},
    };
    for (const char* key : {"type", "port", "baudrate", "bytesize", "parity", "stopbits"}) {
        cases.push_back(
            {std::string("no ") + key,
             [key](ResDataObject& config) {
                 ResDataObject without;
                 for (const char* other : {"type", "port", "baudrate", "bytesize", "parity", "stopbits"}) {
                     if (std::string(other) != key)
                         without.Add(other, static_cast<const char*>(config[other]));
                 }
                 config = without;
             },
             SCF_ERR_PARAM,
             {}});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* transport = new Probe();
        const int descriptors = OpenDescriptors();
        ResDataObject config = PortConfig(pty.SlavePath());
        c.change(config);
        platform::SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), c.result);
        if (c.result == SCF_ERR_OPEN) {
            const DWORD error = platform::GetLastError();
            EXPECT_TRUE(c.errors.count(error) == 1) << "last error " << error;
        }
        EXPECT_EQ(transport->isConnected(), c.result == SCF_SUCCESS);
        transport->Disconnect();
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
        ReleseSCF(transport);
    }
    ReleseSCF(keeper);
    ::unlink(fileName);
}

}  // namespace
