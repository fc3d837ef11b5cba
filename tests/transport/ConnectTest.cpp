/*
 * Checks how the transport's Connect opens and sets up a serial device: which device calls it
 * makes, in what order and with what arguments, and what it returns and still holds when a step
 * fails. The transport runs against a scripted fake device; a test plants outcomes or hooks,
 * connects, and then reads the recorded calls and the line settings. The fake is a single shared
 * instance that the fixture resets around each test. A test that connects twice has to clear the
 * recorded calls in between, or index 0 would still mean the first connection.
 */
#include <cstring>
#include <stdexcept>

#include "FakeFixture.h"
#include "NamedCases.h"

using ConnectTest = FakeFixture;
using platform::DCB;
using platform::DWORD;

namespace {

// The recorded text of a SetCommState call holds the raw bytes of the line record. They are copied
// out with memcpy because a character buffer need not be aligned for a DCB. The text must hold at
// least sizeof(DCB) bytes, so this is no use for calls that record something else.
DCB RecordOf(const fake::Call& call) {
    DCB line;
    std::memcpy(&line, call.m_Text.data(), sizeof(DCB));
    return line;
}

}  // namespace

TEST_F(ConnectTest, TypicalConnectSetsUpTheDeviceInOrder) {
    // This has to be an ASSERT: after a failed connection the calls looked up below might be
    // absent, and at(0) would throw.
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    EXPECT_TRUE(m_Transport->isConnected());
    EXPECT_STREQ(m_Transport->GetName(), "com\\sCOM3");
    // The whole list is compared, so an added, dropped or moved call fails here. The line record
    // has to be read before it is written, because the fields that Connect doesn't set are carried
    // over from the device.
    EXPECT_EQ(Names(),
              (std::vector<Api>{Api::CreateFileA, Api::SetupComm, Api::SetCommTimeouts, Api::GetCommState,
                                Api::SetCommState, Api::SetCommMask, Api::PurgeComm}));
    fake::Call open = Device().CallsOf(Api::CreateFileA).at(0);
    EXPECT_EQ(open.m_Text, "COM3");
    // The second value is the share mode: 0 means that nobody else can open the port while it is
    // held. The overlapped flag can only be given when the device is opened, not added later.
    EXPECT_EQ(open.m_Args, (std::vector<std::uint64_t>{GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                                       FILE_FLAG_OVERLAPPED}));
    EXPECT_EQ(Device().CallsOf(Api::SetupComm).at(0).m_Args, (std::vector<std::uint64_t>{4096, 4096}));
    EXPECT_EQ(Device().CallsOf(Api::GetCommState).at(0).m_Args, (std::vector<std::uint64_t>{28}))
        << "the line record's length was not set before it was read";
    EXPECT_EQ(Device().CallsOf(Api::SetCommTimeouts).at(0).m_Args,
              (std::vector<std::uint64_t>{1000, 1000, 1000, 1000, 5000}));
    EXPECT_EQ(Device().CallsOf(Api::SetCommMask).at(0).m_Args, (std::vector<std::uint64_t>{EV_RXCHAR}));
    EXPECT_EQ(Device().CallsOf(Api::PurgeComm).at(0).m_Args, (std::vector<std::uint64_t>{15}));

    DCB line = RecordOf(Device().CallsOf(Api::SetCommState).at(0));
    EXPECT_EQ(line.DCBlength, 28u);
    EXPECT_EQ(line.BaudRate, 9600u);
    EXPECT_EQ(line.ByteSize, 8);
    EXPECT_EQ(line.Parity, NOPARITY);
    EXPECT_EQ(line.StopBits, ONESTOPBIT);
    // Everything else is kept as the device reported it.
    EXPECT_EQ(line.XonChar, 0x11);
    EXPECT_EQ(line.XoffLim, 512);
    EXPECT_EQ(line.fDtrControl, 1u);
}

struct TypeCase {
    const char* m_Name;
    const char* m_Type;
    int m_Result;
};
void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.m_Name; }

// FakeFixture already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base and make the class ambiguous.
class ConnectTypeTest : public FakeFixture, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ConnectTypeTest, TypeMatchesComInAnyCaseAndNothingElse) {
    const TypeCase& c = GetParam();
    ResDataObject config = ComConfig();
    config.Add("type", c.m_Type);
    EXPECT_EQ(Connect(config), c.m_Result) << '"' << c.m_Type << '"';
    // A refused type must be noticed before the device is touched, so no open may be recorded at
    // all.
    EXPECT_EQ(Device().CallsOf(Api::CreateFileA).size(), c.m_Result == SCF_SUCCESS ? 1u : 0u);
    EXPECT_EQ(m_Transport->isConnected(), c.m_Result == SCF_SUCCESS);
}

// The whole text is compared, not its beginning: "COM1" and "COM " both start with COM and are
// refused.
INSTANTIATE_TEST_SUITE_P(Types, ConnectTypeTest,
                         ::testing::Values(TypeCase{"lower case", "com", SCF_SUCCESS},
                                           TypeCase{"mixed case", "Com", SCF_SUCCESS},
                                           TypeCase{"upper case", "COM", SCF_SUCCESS},
                                           TypeCase{"a port name", "COM1", SCF_ERR_PARAM},
                                           TypeCase{"a trailing space", "COM ", SCF_ERR_PARAM},
                                           TypeCase{"empty", "", SCF_ERR_PARAM},
                                           TypeCase{"a non-ASCII letter", "C\xc3\x93M", SCF_ERR_PARAM}),
                         scftest::CaseName());

TEST_F(ConnectTest, KeysMatchInAnyCaseAndTheCallersConfigIsLeftAsItWas) {
    ResDataObject config;
    config.Add("TYPE", "com")
        .Add("Port", "COM7")
        .Add("BaudRate", 115200)
        .Add("BYTESIZE", 7)
        .Add("Parity", 2)
        .Add("StopBits", 2);
    // Called on the transport directly, because the fixture's Connect takes its configuration by
    // value. Through that, the last check would look at an object the transport never saw and
    // would pass whatever happened to the keys.
    ASSERT_EQ(m_Transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    DCB line = Device().LineSettings();
    EXPECT_EQ(line.BaudRate, 115200u);
    EXPECT_EQ(line.ByteSize, 7);
    EXPECT_EQ(line.Parity, EVENPARITY);
    EXPECT_EQ(line.StopBits, TWOSTOPBITS);
    EXPECT_EQ(Device().CallsOf(Api::CreateFileA).at(0).m_Text, "COM7");
    EXPECT_TRUE(config.HasKey("Port")) << "the caller's keys were lowered";
}

// The first three numbers go into the configuration, the m_Want ones are expected in the device's
// line record, whose fields are only one byte wide.
struct LineCase {
    const char* m_Name;
    unsigned long m_ByteSize, m_Parity, m_StopBits;
    int m_WantByteSize, m_WantParity, m_WantStopBits;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.m_Name; }

class ConnectLineTest : public FakeFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ConnectLineTest, LineSettingsReachTheDeviceAsTheirLowEightBits) {
    const LineCase& c = GetParam();
    ResDataObject config = ComConfig();
    config.Add("bytesize", c.m_ByteSize).Add("parity", c.m_Parity).Add("stopbits", c.m_StopBits);
    ASSERT_EQ(Connect(config), SCF_SUCCESS);
    DCB line = Device().LineSettings();
    EXPECT_EQ(line.ByteSize, c.m_WantByteSize);
    EXPECT_EQ(line.Parity, c.m_WantParity);
    EXPECT_EQ(line.StopBits, c.m_WantStopBits);
}

// Values above 255 are cut and not refused: 264 is 256 + 8 and arrives as 8, 259 arrives as 3,
// which is mark parity, and 258 arrives as 2, two stop bits.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConnectLineTest,
    ::testing::Values(LineCase{"8 none 1", 8, 0, 0, 8, NOPARITY, ONESTOPBIT},
                      LineCase{"7 odd 1.5", 7, 1, 1, 7, ODDPARITY, ONE5STOPBITS},
                      LineCase{"byte size past 8 bits", 264, 4, 2, 8, SPACEPARITY, TWOSTOPBITS},
                      LineCase{"parity and stop bits past 8 bits", 5, 259, 258, 5, MARKPARITY, TWOSTOPBITS}),
    scftest::CaseName());

const char* const kKeys[] = {"type", "port", "baudrate", "bytesize", "parity", "stopbits"};

struct MissingKeyCase {
    std::string m_Name;
};
void PrintTo(const MissingKeyCase& c, std::ostream* out) { *out << c.m_Name; }

class ConnectMissingKeyTest : public FakeFixture, public ::testing::WithParamInterface<MissingKeyCase> {};

TEST_P(ConnectMissingKeyTest, AMissingKeyIsParamAndOpensNothing) {
    const std::string& missing = GetParam().m_Name;
    ResDataObject full = ComConfig();
    ResDataObject config;
    for (const char* key : kKeys) {
        // One side is a std::string, so != compares the text and not the pointers. The numbers are
        // copied as text too, so a row that fails does so for the missing key alone.
        if (key != missing) config.Add(key, static_cast<const char*>(full[key]));
    }
    EXPECT_EQ(Connect(config), SCF_ERR_PARAM);
    EXPECT_TRUE(Device().CallsOf(Api::CreateFileA).empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, ConnectMissingKeyTest,
                         ::testing::Values(MissingKeyCase{"type"}, MissingKeyCase{"port"},
                                           MissingKeyCase{"baudrate"}, MissingKeyCase{"bytesize"},
                                           MissingKeyCase{"parity"}, MissingKeyCase{"stopbits"}),
                         scftest::CaseName());

struct NotNumberCase {
    const char* m_Name;
    const char* m_Text;
};
void PrintTo(const NotNumberCase& c, std::ostream* out) { *out << c.m_Name; }

class ConnectNotNumberTest : public FakeFixture, public ::testing::WithParamInterface<NotNumberCase> {};

TEST_P(ConnectNotNumberTest, ANumberThatIsNotOneIsParamAndOpensNothing) {
    ResDataObject config = ComConfig();
    config.Add("baudrate", GetParam().m_Text);
    EXPECT_EQ(Connect(config), SCF_ERR_PARAM) << '"' << GetParam().m_Text << '"';
    EXPECT_TRUE(Device().CallsOf(Api::CreateFileA).empty());
    EXPECT_FALSE(m_Transport->isConnected());
}

// Only plain decimal digits count. Functions such as strtoul would accept a sign or a leading
// space, so the conversion can't rely on them alone. 4294967296 is one more than the largest
// 32-bit value and must not wrap round to 0.
INSTANTIATE_TEST_SUITE_P(Texts, ConnectNotNumberTest,
                         ::testing::Values(NotNumberCase{"letters", "abc"}, NotNumberCase{"negative", "-1"},
                                           NotNumberCase{"a plus sign", "+5"},
                                           NotNumberCase{"a leading space", " 5"},
                                           NotNumberCase{"past 32 bits", "4294967296"},
                                           NotNumberCase{"empty", ""}),
                         scftest::CaseName());

struct SetUpStepCase {
    const char* m_Name;
    Api m_Call;
    Outcome m_Outcome;
    bool m_Held;  // whether the device stays held afterwards
};
void PrintTo(const SetUpStepCase& c, std::ostream* out) { *out << c.m_Name; }

class ConnectSetUpStepTest : public FakeFixture, public ::testing::WithParamInterface<SetUpStepCase> {};

TEST_P(ConnectSetUpStepTest, EachFailingSetUpStepGivesOpenAndStopsThere) {
    const SetUpStepCase& c = GetParam();
    Device().Script(c.m_Call, {c.m_Outcome});
    EXPECT_EQ(Connect(), SCF_ERR_OPEN);
    // The failing call has to be the last one recorded, so not even CloseHandle may follow it.
    // After a failure past the open the device is still held, and it is up to the caller to
    // disconnect.
    EXPECT_EQ(Names().back(), c.m_Call) << "a later step ran after " << c.m_Call;
    EXPECT_EQ(m_Transport->isConnected(), c.m_Held);
    EXPECT_EQ(Device().OpenDevices(), c.m_Held ? 1 : 0);
    EXPECT_STREQ(m_Transport->GetName(), "") << "the base was named before the device was set up";
    // Releases whatever the failed Connect kept, and must also do no harm in the CreateFileA rows,
    // where there is nothing to release.
    m_Transport->Disconnect();
    EXPECT_EQ(Device().OpenDevices(), 0);
}

const Outcome kFailed = Outcome::Fail(ERROR_GEN_FAILURE);

// A failed open can show itself as an invalid handle or as null, and both must count as no device.
// GetCommState and SetCommState have no row because their failure does not fail the connection;
// the next two tests cover them.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectSetUpStepTest,
    ::testing::Values(SetUpStepCase{"CreateFileA invalid handle", Api::CreateFileA, kFailed, false},
                      SetUpStepCase{"CreateFileA null handle", Api::CreateFileA,
                                    Outcome::Null(ERROR_GEN_FAILURE), false},
                      SetUpStepCase{"SetupComm", Api::SetupComm, kFailed, true},
                      SetUpStepCase{"SetCommTimeouts", Api::SetCommTimeouts, kFailed, true},
                      SetUpStepCase{"SetCommMask", Api::SetCommMask, kFailed, true},
                      SetUpStepCase{"PurgeComm", Api::PurgeComm, kFailed, true}),
    scftest::CaseName());

TEST_F(ConnectTest, RefusedLineSettingsDoNotFailTheConnection) {
    Device().Script(Api::SetCommState, {Outcome::Fail(ERROR_INVALID_PARAMETER)});
    EXPECT_EQ(Connect(), SCF_SUCCESS);
    EXPECT_EQ(Device().CallsOf(Api::SetCommMask).size(), 1u);
    EXPECT_EQ(Device().CallsOf(Api::PurgeComm).size(), 1u);
}

// With nothing read from the device, the record must start from zeros and not from leftover
// memory. Comparing all its bytes shows this. Parity and stop bits are not set in the expected
// record, since NOPARITY and ONESTOPBIT are both 0.
TEST_F(ConnectTest, UnreadableLineSettingsAreWrittenBackAsZerosWithTheFourSettings) {
    Device().Script(Api::GetCommState, {Outcome::Fail(ERROR_GEN_FAILURE)});
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    DCB expected = {};
    expected.DCBlength = 28;
    expected.BaudRate = 9600;
    expected.ByteSize = 8;
    std::string raw(reinterpret_cast<const char*>(&expected), sizeof(DCB));
    EXPECT_EQ(Device().CallsOf(Api::SetCommState).at(0).m_Text, raw);
}

// The hook throws after the device was opened. Connect must turn that into a result code and not
// let it escape, and the handle stays with the transport, which gives it back when the fixture
// destroys it.
TEST_F(ConnectTest, AnExceptionOtherThanTheConfigurationsIsExceptionAndKeepsTheDevice) {
    Device().Before(Api::SetupComm, [] { throw std::runtime_error("driver fault"); });
    EXPECT_EQ(Connect(), SCF_ERR_EXCEPTION);
    EXPECT_TRUE(m_Transport->isConnected());
}

TEST_F(ConnectTest, ASecondConnectReleasesTheHeldDeviceFirst) {
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    Device().ClearCalls();
    unsigned long baseCallsAtClose = 0;
    // The count is taken at the moment the handle is closed, which proves an order that the call
    // list can't show: the base has already been disconnected once when CloseHandle runs.
    Device().Before(Api::CloseHandle, [&] { baseCallsAtClose = m_Transport->GetDisconnectCount(); });
    ASSERT_EQ(Connect(), SCF_SUCCESS) << "the port stayed held by the first open";
    EXPECT_EQ(Names().at(0), Api::CloseHandle);
    EXPECT_EQ(Names().at(1), Api::CreateFileA);
    EXPECT_EQ(baseCallsAtClose, 1u);
    EXPECT_EQ(Device().OpenDevices(), 1);
}

// Unlike the test above, the type is refused before the held device is released, so the old
// connection survives. The name is cleared even earlier, so a transport can be connected and have
// an empty name.
TEST_F(ConnectTest, AConnectRefusedForItsTypeKeepsTheHeldDeviceAndClearsTheName) {
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    ASSERT_STREQ(m_Transport->GetName(), "com\\sCOM3");
    ResDataObject config = ComConfig();
    config.Add("type", "TCP");
    EXPECT_EQ(m_Transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_ERR_PARAM);
    EXPECT_TRUE(m_Transport->isConnected());
    EXPECT_EQ(Device().OpenDevices(), 1);
    EXPECT_STREQ(m_Transport->GetName(), "") << "the base was not cleared first";
}

TEST_F(ConnectTest, AFailedOpenLeavesNoHandleAndKeepsTheLastError) {
    Device().MissingPath("COM9");
    EXPECT_EQ(Connect(ComConfig("COM9")), SCF_ERR_OPEN);
    EXPECT_FALSE(m_Transport->isConnected());
    // The error must still be the one from the failed open, so nothing that Connect does
    // afterwards may overwrite it; callers read the cause from there.
    EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ConnectTest, AReconnectAppliesTheTimeoutsLastSetBySendAndRead) {
    Connected();
    ASSERT_EQ(m_Transport->SendPacket("x", 1, 0), 1);
    ASSERT_EQ(m_Transport->ReadData(nullptr, 0, 250), SCF_ERR_NODATA);
    m_Transport->Disconnect();
    Device().ClearCalls();
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    // The second value has gone from the initial 1000 to the 250 given to ReadData, and the fourth
    // from 1000 to the 0 given to SendPacket. The transport keeps both through Disconnect and
    // applies them to the new handle.
    EXPECT_EQ(Device().CallsOf(Api::SetCommTimeouts).at(0).m_Args,
              (std::vector<std::uint64_t>{1000, 250, 1000, 0, 5000}));
}

TEST_F(ConnectTest, TheBaseGetsTheCallersArguments) {
    ResDataObject config = ComConfig();
    auto check = [](const char*, unsigned long, unsigned long& out) {
        out = 1;
        return SCF_PACKET_COMPLETE;
    };
    ASSERT_EQ(m_Transport->Connect(config, check, SCF_TRANSFER_PACKET, 77), SCF_SUCCESS);
    // Addresses are compared, so the call above must bypass the fixture's Connect, which would
    // pass on its own copy. The configuration has to outlive any use of the pointer the base
    // keeps.
    EXPECT_EQ(m_Transport->GetConfig(), &config) << "the base got a copy, not the caller's object";
    EXPECT_EQ(m_Transport->GetCheckFunc(), static_cast<PacketCheckFunc>(check));
    EXPECT_EQ(m_Transport->GetTransferType(), SCF_TRANSFER_PACKET);
    EXPECT_EQ(m_Transport->GetTransferValue(), 77u);
}
