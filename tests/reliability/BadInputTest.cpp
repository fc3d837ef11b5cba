// Configurations the transport must refuse, each with a clear result code
// (and, for a failed open, a last error that names the cause), holding and
// leaking nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "NamedCases.h"
#include "PlatformConstants.h"
#include "PtySupport.h"
#include "UniqueFd.h"

using platform::DWORD;
using platform::posix::UniqueFd;
using reliability::ConnectTo;
using reliability::kLineSpeed;
using reliability::Probe;
using scftest::OpenDescriptors;

namespace {

// On success ends[0] owns the read end and ends[1] the write end; if pipe() fails, `ends` is left
// as it was.
bool MakePipe(UniqueFd (&ends)[2]) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    ends[0].Reset(fds[0]);
    ends[1].Reset(fds[1]);
    return true;
}

// The pty's slave opened by the transport in a child process, for as long as
// this object lives.
class HeldElsewhere {
public:
    // Two pipes join parent and child: `ready` carries the child's ConnectTo result back, and
    // `release` carries no data, since closing its write end is the signal to finish. If a pipe or
    // the fork fails, m_Child stays -1 and m_Result 0.
    explicit HeldElsewhere(const std::string& port) {
        UniqueFd ready[2];
        UniqueFd release[2];
        if (!MakePipe(ready) || !MakePipe(release)) return;
        m_Child = ::fork();
        if (m_Child == 0) {
            ready[0].Reset();
            // The child must drop its own copy of this write end. While it held one, its read
            // below would never see the end of the pipe, and the parent's waitpid would hang.
            release[1].Reset();
            SCF* transport = GetSCF();
            const int result = ConnectTo(*transport, port);
            if (::write(ready[1].Get(), &result, sizeof result) != sizeof result) std::_Exit(1);
            char any;
            // Blocks until the parent closes its end. Nothing is ever written here, so the read
            // returns 0 at that point, and the port stays held until then.
            static_cast<void>(::read(release[0].Get(), &any, 1));
            // _Exit skips destructors and exit handlers, so the forked copy of the test program
            // does not run its own teardown; the system closes the port with the process.
            std::_Exit(0);
        }
        // With the parent's copy closed, the read below ends at once if the child dies before it
        // writes, instead of blocking for good.
        ready[1].Reset();
        m_Release = std::move(release[1]);
        if (::read(ready[0].Get(), &m_Result, sizeof m_Result) != sizeof m_Result) m_Result = 0;
    }
    // The pipe must close before the wait: the child exits only after its read returns, so the
    // reverse order would deadlock.
    ~HeldElsewhere() {
        m_Release.Reset();  // the child lets go and ends
        // m_Child is -1 when no child was started, and waitpid(-1) would wait for any child of
        // this process.
        if (m_Child > 0) ::waitpid(m_Child, nullptr, 0);
    }
    int Result() const { return m_Result; }

private:
    pid_t m_Child = -1;
    UniqueFd m_Release;
    int m_Result = 0;
};

// The ports a case may name: a free one, one held by another process, one
// held by another transport here, and a regular file.
struct Ports {
    std::string m_Free;
    std::string m_HeldElsewhere;
    std::string m_HeldHere;
    std::string m_File;
};

struct Case {
    std::string m_Name;
    // Applied to a configuration that is valid as it stands, so the case differs from a good one
    // in this change alone.
    std::function<void(ResDataObject&, const Ports&)> m_Change;
    int m_Result;
    std::set<DWORD> m_Errors;  // for SCF_ERR_OPEN: the last errors that name the cause
};
// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.m_Name; }

const char* const kKeys[] = {"type", "port", "baudrate", "bytesize", "parity", "stopbits"};

// The lambda copies the two pointers, not the text, so both strings must outlive the case; the
// callers pass literals.
std::function<void(ResDataObject&, const Ports&)> Set(const char* key, const char* text) {
    return [=](ResDataObject& config, const Ports&) { config.Add(key, text); };
}

// The path is looked up when the case runs. Cases() is evaluated while tests are being registered,
// before SetUpTestSuite has filled s_Ports, so a path read there would be empty.
std::function<void(ResDataObject&, const Ports&)> Port(std::function<std::string(const Ports&)> path) {
    return [path](ResDataObject& config, const Ports& ports) { config.Add("port", path(ports).c_str()); };
}

// For paths known in advance. A string literal lands here because it is not callable, and the path
// is copied into the lambda.
std::function<void(ResDataObject&, const Ports&)> Port(const std::string& path) {
    return Port([path](const Ports&) { return path; });
}

// Two cases sit on either side of the 32-bit limit: 4294967296 is 2^32 and is refused as a
// parameter, while 4294967295 still fits and connects. The long port is "/dev/" with 5 characters
// plus 4091 letters, 4096 in all.
std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"type TCP", Set("type", "TCP"), SCF_ERR_PARAM, {}},
        {"type as a number",
         [](ResDataObject& config, const Ports&) { config.Add("type", 5); },
         SCF_ERR_PARAM,
         {}},
        {"negative parity",
         [](ResDataObject& config, const Ports&) { config.Add("parity", -1); },
         SCF_ERR_PARAM,
         {}},
        {"baud rate as a word", Set("baudrate", "fast"), SCF_ERR_PARAM, {}},
        {"negative baud rate", Set("baudrate", "-9600"), SCF_ERR_PARAM, {}},
        {"baud rate above 32 bits", Set("baudrate", "4294967296"), SCF_ERR_PARAM, {}},
        {"empty byte size", Set("bytesize", ""), SCF_ERR_PARAM, {}},
        {"fractional stop bits", Set("stopbits", "1.5"), SCF_ERR_PARAM, {}},
        // A line setting the device refuses does not fail the connection.
        {"byte size 99", Set("bytesize", "99"), SCF_SUCCESS, {}},
        {"parity code 9", Set("parity", "9"), SCF_SUCCESS, {}},
        {"baud rate 4294967295", Set("baudrate", "4294967295"), SCF_SUCCESS, {}},
        {"empty port", Port(""), SCF_ERR_OPEN, {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}},
        {"4096-character port",
         Port("/dev/" + std::string(4091, 'p')),
         SCF_ERR_OPEN,
         {ERROR_FILENAME_EXCED_RANGE}},
        {"missing port", Port("/dev/serialscf-no-such-port"), SCF_ERR_OPEN, {ERROR_FILE_NOT_FOUND}},
        {"port in a missing folder",
         Port("/dev/serialscf-no-such-folder/tty0"),
         SCF_ERR_OPEN,
         {ERROR_PATH_NOT_FOUND}},
        {"regular file",
         Port([](const Ports& ports) { return ports.m_File; }),
         SCF_ERR_OPEN,
         {ERROR_NOT_SUPPORTED}},
        {"directory", Port("/tmp"), SCF_ERR_OPEN, {ERROR_NOT_SUPPORTED}},
        {"dev null", Port("/dev/null"), SCF_ERR_OPEN, {ERROR_NOT_SUPPORTED}},
        {"port held by another process",
         Port([](const Ports& ports) { return ports.m_HeldElsewhere; }),
         SCF_ERR_OPEN,
         {ERROR_ACCESS_DENIED}},
        {"port held by another transport",
         Port([](const Ports& ports) { return ports.m_HeldHere; }),
         SCF_ERR_OPEN,
         {ERROR_ACCESS_DENIED}},
    };
    // Adds one case for each key, "no type" to "no stopbits", by copying the other five into a new
    // configuration.
    for (const char* key : kKeys) {
        auto without = [key](ResDataObject& config, const Ports&) {
            ResDataObject kept;
            for (const char* other : kKeys) {
                // One side is a std::string, so this compares the text and not the two pointers.
                if (std::string(other) != key) kept.Add(other, static_cast<const char*>(config[other]));
            }
            config = kept;
        };
        cases.push_back({std::string("no ") + key, without, SCF_ERR_PARAM, {}});
    }
    return cases;
}

// The ports are set up once for all cases: holding one in another process
// takes a fork.
class BadInput : public ::testing::TestWithParam<Case> {
protected:
    // The order matters. The child is forked before s_HeldHere and s_Keeper exist, so it inherits
    // no descriptor of theirs, and s_Ports is filled last because mkstemp has by then written the
    // real name into s_FileName.
    static void SetUpTestSuite() {
        s_Free = std::make_unique<scftest::PtyPair>();
        s_Held = std::make_unique<scftest::PtyPair>();
        s_Holder = std::make_unique<HeldElsewhere>(s_Held->SlavePath());
        s_HeldHere = std::make_unique<scftest::PtyPair>();
        s_Keeper = std::make_unique<Probe>();
        s_KeeperResult = ConnectTo(*s_Keeper, s_HeldHere->SlavePath());
        const int file = ::mkstemp(s_FileName);
        // The cases need the path only, so the descriptor is closed at once.
        if (file >= 0) ::close(file);
        s_Ports = Ports{s_Free->SlavePath(), s_Held->SlavePath(), s_HeldHere->SlavePath(), s_FileName};
    }
    // Each holder goes before the pty it holds: the keeper before s_HeldHere, the child process
    // before s_Held.
    static void TearDownTestSuite() {
        ::unlink(s_FileName);
        s_Keeper.reset();
        s_HeldHere.reset();
        s_Holder.reset();
        s_Held.reset();
        s_Free.reset();
    }
    // Runs before each case. A fatal failure here skips the test body, as the "port held" cases
    // would prove nothing if either holder had failed to connect.
    void SetUp() override {
        ASSERT_EQ(s_Holder->Result(), SCF_SUCCESS) << "the other process could not take the port";
        ASSERT_EQ(s_KeeperResult, SCF_SUCCESS);
    }

    static std::unique_ptr<scftest::PtyPair> s_Free, s_Held, s_HeldHere;
    static std::unique_ptr<HeldElsewhere> s_Holder;
    static std::unique_ptr<Probe> s_Keeper;
    static int s_KeeperResult;
    static char s_FileName[32];
    static Ports s_Ports;
};

std::unique_ptr<scftest::PtyPair> BadInput::s_Free, BadInput::s_Held, BadInput::s_HeldHere;
std::unique_ptr<HeldElsewhere> BadInput::s_Holder;
std::unique_ptr<Probe> BadInput::s_Keeper;
int BadInput::s_KeeperResult = 0;
// mkstemp replaces the six X characters in place, so this must be a writable array; the 29
// characters and the terminator fit in 32.
char BadInput::s_FileName[32] = "/tmp/serialscf-regular-XXXXXX";
Ports BadInput::s_Ports;

TEST_P(BadInput, EachConfigurationGetsAClearCodeAndHoldsNothing) {
    const Case& c = GetParam();
    scftest::HeldProbe transport = scftest::NewProbe();
    // Counted after the transport is made and before it connects, so the final comparison covers
    // just what Connect opened.
    const int descriptors = OpenDescriptors();
    ResDataObject config = scftest::ComConfig(s_Ports.m_Free, kLineSpeed);
    c.m_Change(config, s_Ports);
    // Cleared so that an error read below cannot be a leftover from the suite's setup or an
    // earlier case.
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), c.m_Result);
    if (c.m_Result == SCF_ERR_OPEN) {
        const DWORD error = platform::GetLastError();
        EXPECT_TRUE(c.m_Errors.count(error) == 1) << "last error " << error;
    }
    EXPECT_EQ(transport->isConnected(), c.m_Result == SCF_SUCCESS);
    // Called after refused connections too. For the accepted cases it is what brings the
    // descriptor count back to the start.
    transport->Disconnect();
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
}

INSTANTIATE_TEST_SUITE_P(Configurations, BadInput, ::testing::ValuesIn(Cases()), scftest::CaseName());

}  // namespace
