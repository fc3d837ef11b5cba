// The errno -> Win32 table, whether each code means the device or a socket's
// connection has gone, getaddrinfo's codes, and the open's own mappings.
#include "ErrnoMap.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

#include "NamedCases.h"

namespace scftest {
namespace {

using platform::DWORD;
using platform::posix::OpenStep;

// Pins the error translation of the POSIX layer as tables of cases, from the general errno table
// to getaddrinfo's results and the codes particular to one step of opening a device. Each table is
// a struct of inputs and expected code, fed to a parameterized test that makes the call and
// compares. The open cases lean on the first table: an errno that a step does not claim must come
// out as it does there. The last tests need a real folder on disk, because telling a missing file
// from a missing folder depends on what exists.
struct ErrnoCase {
    std::string m_Name;
    int m_Errno;
    DWORD m_Win32;
    bool m_Gone;            // the line itself has gone
    bool m_ConnectionGone;  // a socket's connection has ended
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's own
// namespace; without it a failing case would be printed as raw bytes.
void PrintTo(const ErrnoCase& test, std::ostream* out) { *out << test.m_Name; }

class ErrnoMapTest : public ::testing::TestWithParam<ErrnoCase> {};

// The two flags are independent, so a row states both. EIO ends the device only, ETIMEDOUT ends a
// connection only, and EPIPE ends both. ECONNREFUSED sets neither, since a refused connect had no
// connection to lose.
TEST_P(ErrnoMapTest, MapsToTheWin32CodeAndTellsALostDeviceOrConnection) {
    EXPECT_EQ(platform::posix::Win32ErrorFromErrno(GetParam().m_Errno), GetParam().m_Win32);
    EXPECT_EQ(platform::posix::MeansDeviceGone(GetParam().m_Errno), GetParam().m_Gone);
    EXPECT_EQ(platform::posix::MeansConnectionGone(GetParam().m_Errno), GetParam().m_ConnectionGone);
}

// An errno without a code of its own falls to ERROR_GEN_FAILURE, as EDOM and -1 do here. That code
// says nothing about loss: ECONNRESET gets it too, yet counts as an ended connection, so a caller
// has to ask MeansConnectionGone with the errno and not judge by the Win32 code.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoMapTest,
    ::testing::Values(ErrnoCase{"None", 0, platform::ERROR_SUCCESS, false, false},
                      ErrnoCase{"ENOENT", ENOENT, platform::ERROR_FILE_NOT_FOUND, false, false},
                      ErrnoCase{"ENOTDIR", ENOTDIR, platform::ERROR_PATH_NOT_FOUND, false, false},
                      ErrnoCase{"ELOOP", ELOOP, platform::ERROR_PATH_NOT_FOUND, false, false},
                      ErrnoCase{"ENAMETOOLONG", ENAMETOOLONG, platform::ERROR_FILENAME_EXCED_RANGE, false,
                                false},
                      ErrnoCase{"EACCES", EACCES, platform::ERROR_ACCESS_DENIED, false, false},
                      ErrnoCase{"EPERM", EPERM, platform::ERROR_ACCESS_DENIED, false, false},
                      ErrnoCase{"EROFS", EROFS, platform::ERROR_ACCESS_DENIED, false, false},
                      ErrnoCase{"EISDIR", EISDIR, platform::ERROR_ACCESS_DENIED, false, false},
                      ErrnoCase{"EBUSY", EBUSY, platform::ERROR_ACCESS_DENIED, false, false},
                      ErrnoCase{"EMFILE", EMFILE, platform::ERROR_TOO_MANY_OPEN_FILES, false, false},
                      ErrnoCase{"ENFILE", ENFILE, platform::ERROR_TOO_MANY_OPEN_FILES, false, false},
                      ErrnoCase{"ENOMEM", ENOMEM, platform::ERROR_NOT_ENOUGH_MEMORY, false, false},
                      ErrnoCase{"EBADF", EBADF, platform::ERROR_INVALID_HANDLE, false, false},
                      ErrnoCase{"EINVAL", EINVAL, platform::ERROR_INVALID_PARAMETER, false, false},
                      ErrnoCase{"EFAULT", EFAULT, platform::ERROR_NOACCESS, false, false},
                      ErrnoCase{"ENOTTY", ENOTTY, platform::ERROR_NOT_SUPPORTED, false, false},
                      ErrnoCase{"EOPNOTSUPP", EOPNOTSUPP, platform::ERROR_NOT_SUPPORTED, false, false},
                      ErrnoCase{"ENOSYS", ENOSYS, platform::ERROR_NOT_SUPPORTED, false, false},
                      ErrnoCase{"EIO", EIO, platform::ERROR_BROKEN_PIPE, true, false},
                      ErrnoCase{"ENXIO", ENXIO, platform::ERROR_BROKEN_PIPE, true, false},
                      ErrnoCase{"ENODEV", ENODEV, platform::ERROR_BROKEN_PIPE, true, false},
                      ErrnoCase{"EPIPE", EPIPE, platform::ERROR_BROKEN_PIPE, true, true},
                      ErrnoCase{"EWOULDBLOCK", EWOULDBLOCK, platform::ERROR_RETRY, false, false},
                      ErrnoCase{"EINTR", EINTR, platform::ERROR_OPERATION_ABORTED, false, false},
                      ErrnoCase{"ECANCELED", ECANCELED, platform::ERROR_OPERATION_ABORTED, false, false},
                      ErrnoCase{"ETIMEDOUT", ETIMEDOUT, platform::ERROR_TIMEOUT, false, true},
                      ErrnoCase{"UnnamedEDOM", EDOM, platform::ERROR_GEN_FAILURE, false, false},
                      ErrnoCase{"UnnamedECONNRESET", ECONNRESET, platform::ERROR_GEN_FAILURE, false, true},
                      ErrnoCase{"Negative", -1, platform::ERROR_GEN_FAILURE, false, false},
                      // The rest of a socket's endings; a connect that fails with them
                      // reads as the table has them.
                      ErrnoCase{"ENOTCONN", ENOTCONN, platform::ERROR_GEN_FAILURE, false, true},
                      ErrnoCase{"ECONNABORTED", ECONNABORTED, platform::ERROR_GEN_FAILURE, false, true},
                      ErrnoCase{"EHOSTUNREACH", EHOSTUNREACH, platform::ERROR_GEN_FAILURE, false, true},
                      ErrnoCase{"ENETUNREACH", ENETUNREACH, platform::ERROR_GEN_FAILURE, false, true},
                      ErrnoCase{"ECONNREFUSED", ECONNREFUSED, platform::ERROR_GEN_FAILURE, false, false}),
    CaseName());

// ETIMEDOUT is the errno most likely to break this. It maps to ERROR_TIMEOUT, which is 1460, and
// not to WAIT_TIMEOUT, which is 258. The loop also passes through numbers that no row above lists,
// so a new entry in the table is checked here without being added to the test.
TEST(ErrnoMap, NoErrnoLooksLikeAWaitTimeout) {
    // The transport takes error 258 from a failed read for a timeout, not a loss.
    for (int error = 0; error < 200; ++error)
        EXPECT_NE(platform::posix::Win32ErrorFromErrno(error), platform::WAIT_TIMEOUT) << error;
}

// The errno counts only when the lookup result is EAI_SYSTEM; in the other rows it is 0 or
// deliberately misleading.
struct LookupCase {
    std::string m_Name;
    int m_Lookup;  // getaddrinfo's result
    int m_Errno;   // errno beside it
    DWORD m_Win32;
};

void PrintTo(const LookupCase& test, std::ostream* out) { *out << test.m_Name; }

class LookupErrorTest : public ::testing::TestWithParam<LookupCase> {};

// EMFILE appears twice to show which argument decides. Beside EAI_SYSTEM it gives
// ERROR_TOO_MANY_OPEN_FILES, and beside EAI_NONAME it is ignored and the result is
// ERROR_BAD_NETPATH. EAI_MEMORY is kept apart from the failures to resolve, because it says
// nothing about the name.
TEST_P(LookupErrorTest, MapsToTheWin32Code) {
    EXPECT_EQ(platform::posix::Win32ErrorFromLookup(GetParam().m_Lookup, GetParam().m_Errno),
              GetParam().m_Win32);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LookupErrorTest,
    ::testing::Values(LookupCase{"Found", 0, 0, platform::ERROR_SUCCESS},
                      LookupCase{"OutOfMemory", EAI_MEMORY, 0, platform::ERROR_NOT_ENOUGH_MEMORY},
                      // The system's own failure is errno's, through the table.
                      LookupCase{"SystemOutOfDescriptors", EAI_SYSTEM, EMFILE,
                                 platform::ERROR_TOO_MANY_OPEN_FILES},
                      LookupCase{"SystemUnnamed", EAI_SYSTEM, EDOM, platform::ERROR_GEN_FAILURE},
                      // Every way a name fails to resolve is a path not found.
                      LookupCase{"NoSuchName", EAI_NONAME, 0, platform::ERROR_BAD_NETPATH},
                      LookupCase{"NameServerBusy", EAI_AGAIN, 0, platform::ERROR_BAD_NETPATH},
                      LookupCase{"NameServerFailed", EAI_FAIL, 0, platform::ERROR_BAD_NETPATH},
                      LookupCase{"NoAddressOfTheFamily", EAI_FAMILY, 0, platform::ERROR_BAD_NETPATH},
                      // errno beside another code is stale and plays no part.
                      LookupCase{"StaleErrno", EAI_NONAME, EMFILE, platform::ERROR_BAD_NETPATH}),
    CaseName());

// The step is part of the key because one errno can mean different things along the way. EINVAL
// while reading the settings means the node is no terminal and gives ERROR_NOT_SUPPORTED, while
// from the open itself it stays ERROR_INVALID_PARAMETER.
struct OpenCase {
    std::string m_Name;
    OpenStep m_Step;
    int m_Errno;
    DWORD m_Win32;
};

void PrintTo(const OpenCase& test, std::ostream* out) { *out << test.m_Name; }

class OpenErrorTest : public ::testing::TestWithParam<OpenCase> {};

// A step's own code wins over the general one. EWOULDBLOCK is ERROR_RETRY in the table, but at the
// lock it means that another holder has the device, so the caller gets ERROR_ACCESS_DENIED, as
// Win32 reports a port that is already open.
TEST_P(OpenErrorTest, TheStepsOwnCodeElseTheTables) {
    EXPECT_EQ(platform::posix::OpenErrorFromErrno(GetParam().m_Step, GetParam().m_Errno), GetParam().m_Win32);
}

// Most of the connect rows replace a general code with a precise one: ECONNREFUSED, ENETUNREACH
// and EHOSTUNREACH are all ERROR_GEN_FAILURE in the table. The ENOTTY row gives what the table
// gives anyway, so it is the EINVAL row that proves the settings step has a rule of its own.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenErrorTest,
    ::testing::Values(
        OpenCase{"NodeWithoutDeviceENXIO", OpenStep::Open, ENXIO, platform::ERROR_FILE_NOT_FOUND},
        OpenCase{"NodeWithoutDeviceENODEV", OpenStep::Open, ENODEV, platform::ERROR_FILE_NOT_FOUND},
        OpenCase{"OpenOtherwiseAsTheTable", OpenStep::Open, EACCES, platform::ERROR_ACCESS_DENIED},
        OpenCase{"NotATerminalENOTTY", OpenStep::ReadSettings, ENOTTY, platform::ERROR_NOT_SUPPORTED},
        OpenCase{"NotATerminalEINVAL", OpenStep::ReadSettings, EINVAL, platform::ERROR_NOT_SUPPORTED},
        OpenCase{"SettingsOtherwiseAsTheTable", OpenStep::ReadSettings, EIO, platform::ERROR_BROKEN_PIPE},
        OpenCase{"HeldByAnother", OpenStep::Lock, EWOULDBLOCK, platform::ERROR_ACCESS_DENIED},
        OpenCase{"LockOtherwiseAsTheTable", OpenStep::Lock, EBADF, platform::ERROR_INVALID_HANDLE},
        OpenCase{"ServerRefuses", OpenStep::Connect, ECONNREFUSED, platform::ERROR_CONNECTION_REFUSED},
        OpenCase{"ServerSilent", OpenStep::Connect, ETIMEDOUT, platform::ERROR_SEM_TIMEOUT},
        OpenCase{"NoRouteToNetwork", OpenStep::Connect, ENETUNREACH, platform::ERROR_NETWORK_UNREACHABLE},
        OpenCase{"NoRouteToHost", OpenStep::Connect, EHOSTUNREACH, platform::ERROR_HOST_UNREACHABLE},
        OpenCase{"ConnectOtherwiseAsTheTable", OpenStep::Connect, EMFILE,
                 platform::ERROR_TOO_MANY_OPEN_FILES},
        // A step's code stays its own: the same errno elsewhere reads as the table has it.
        OpenCase{"ENXIOWhileConnecting", OpenStep::Connect, ENXIO, platform::ERROR_BROKEN_PIPE},
        OpenCase{"EINVALWhileOpening", OpenStep::Open, EINVAL, platform::ERROR_INVALID_PARAMETER}),
    CaseName());

// Gives each test an empty folder with a unique name, so that the parent of the missing device is
// known to exist.
class MissingPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to the literal.
        char folder[] = "/tmp/scf-missing-XXXXXX";
        // If this fails, GoogleTest skips the test body but still runs TearDown, where rmdir on
        // the empty m_Folder just fails.
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_Folder = folder;
    }
    // rmdir removes only an empty folder, so a test that creates something inside has to delete it
    // first or the folder stays behind.
    void TearDown() override { ::rmdir(m_Folder.c_str()); }

    std::string m_Folder;
};

// open reports ENOENT both for a missing device and for a missing folder above it, so the path
// itself has to be looked at to tell them apart.
TEST_F(MissingPathTest, AMissingDeviceInAFolderThatExistsIsAMissingFile) {
    EXPECT_EQ(platform::posix::MissingPathError((m_Folder + "/ttyX").c_str()),
              platform::ERROR_FILE_NOT_FOUND);
    // The only slash is the first character, so the parent is the root and not an empty name.
    EXPECT_EQ(platform::posix::MissingPathError("/ttyNoSuch"), platform::ERROR_FILE_NOT_FOUND);
    // With no slash there is no folder to be missing; the name is relative to the current
    // directory.
    EXPECT_EQ(platform::posix::MissingPathError("ttyNoSuchHere"), platform::ERROR_FILE_NOT_FOUND);
}

TEST_F(MissingPathTest, AMissingFolderOnTheWayIsAMissingPath) {
    // The folder "none" is never created, so the path already breaks off at the parent of ttyX.
    EXPECT_EQ(platform::posix::MissingPathError((m_Folder + "/none/ttyX").c_str()),
              platform::ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace scftest
