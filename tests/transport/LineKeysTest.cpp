// The line-control keys of Connect (flowcontrol, dtr, rts) over the fake
// device: the exact record SetCommState gets and the escapes that follow, the
// values refused, and a failing line-control call leaving no port held.
#include <cstring>
#include <utility>
#include <vector>

#include "FakeFixture.h"
#include "NamedCases.h"

using platform::DCB;
using platform::DWORD;

namespace {

using Keys = std::vector<std::pair<const char*, const char*>>;

// Adds the keys to the plain configuration in the order listed, so a case names only the
// line-control keys it is about.
ResDataObject ConfigWith(const Keys& keys) {
    ResDataObject config = ComConfig();
    for (const auto& key : keys) config.Add(key.first, key.second);
    return config;
}

// What a driver may have kept from the port's last user: every handshake on,
// odd start and stop characters.
DCB HandshakingLine() {
    DCB line{};
    line.DCBlength = sizeof(DCB);
    // Differs from the 9600 that the test expects in the record, which shows that Connect wrote
    // the speed and did not just pass on what it read.
    line.BaudRate = 1200;
    line.fBinary = 1;
    line.fOutxCtsFlow = 1;
    line.fOutxDsrFlow = 1;
    line.fDsrSensitivity = 1;
    line.fOutX = 1;
    line.fInX = 1;
    line.fDtrControl = DTR_CONTROL_HANDSHAKE;
    line.fRtsControl = RTS_CONTROL_HANDSHAKE;
    // No key touches this limit, so finding 2048 again in the record set shows that Connect
    // changes the record it read and does not build a new one.
    line.XonLim = 2048;
    line.XoffLim = 512;
    line.ByteSize = 8;
    // Unlike 0x11 and 0x13, so a case can tell whether the characters were set, as xonxoff does,
    // or left alone.
    line.XonChar = 0x01;
    line.XoffChar = 0x02;
    return line;
}

// A line with no handshake at all, DTR and RTS off.
DCB QuietLine() {
    // Starts from the other record, so the limits and the odd start and stop characters are the
    // same in both and only the handshakes and the two lines differ.
    DCB line = HandshakingLine();
    line.fOutxCtsFlow = line.fOutxDsrFlow = line.fDsrSensitivity = line.fOutX = line.fInX = 0;
    line.fDtrControl = DTR_CONTROL_DISABLE;
    line.fRtsControl = RTS_CONTROL_DISABLE;
    return line;
}

// The line-control fields of a DCB, compared as one.
struct Flow {
    unsigned m_Cts, m_Dsr, m_DsrSensitivity, m_OutX, m_InX, m_Dtr, m_Rts;
    // Held as int, so that a failure prints the characters as numbers and not as control
    // characters.
    int m_XonChar, m_XoffChar;
    // Comparing bytes works only while the struct has no padding. All its members are int or
    // unsigned, so there is none; a member of another size would need a comparison field by field.
    bool operator==(const Flow& other) const { return std::memcmp(this, &other, sizeof(Flow)) == 0; }
};
Flow FlowOf(const DCB& line) {
    // The values are matched by position, here and in the tables below, so this order must follow
    // the declaration of Flow.
    return Flow{line.fOutxCtsFlow, line.fOutxDsrFlow, line.fDsrSensitivity, line.fOutX,   line.fInX,
                line.fDtrControl,  line.fRtsControl,  line.XonChar,         line.XoffChar};
}
std::ostream& operator<<(std::ostream& out, const Flow& f) {
    return out << "cts " << f.m_Cts << " dsr " << f.m_Dsr << " dsrSensitivity " << f.m_DsrSensitivity
               << " outX " << f.m_OutX << " inX " << f.m_InX << " dtrControl " << f.m_Dtr << " rtsControl "
               << f.m_Rts << " xon " << f.m_XonChar << " xoff " << f.m_XoffChar;
}

struct KeysCase {
    const char* m_Name;
    Keys m_Keys;
    // A function and not a record, so the table can name the starting line and each test builds
    // its own copy.
    DCB (*m_Reported)();
    Flow m_Set;
    // In the order they must be made, DTR before RTS; empty when neither key is given.
    std::vector<DWORD> m_Escapes;
};

void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.m_Name; }

class LineKeysTest : public FakeFixture, public ::testing::WithParamInterface<KeysCase> {};

// Checks three things about one Connect: the order of the platform calls, the record handed to
// SetCommState, and the codes of the escapes.
TEST_P(LineKeysTest, EachValueBecomesTheRecordAndTheEscapes) {
    const KeysCase& c = GetParam();
    Device().ReportLine(c.m_Reported());
    ASSERT_EQ(Connect(ConfigWith(c.m_Keys)), SCF_SUCCESS);
    std::vector<Api> expected{Api::CreateFileA, Api::SetupComm, Api::SetCommTimeouts, Api::GetCommState,
                              Api::SetCommState};
    // The escapes belong between the record and the event mask. With both dtr and rts given there
    // are two, which makes nine calls in all; with flowcontrol alone there are seven.
    expected.insert(expected.end(), c.m_Escapes.size(), Api::EscapeCommFunction);
    expected.insert(expected.end(), {Api::SetCommMask, Api::PurgeComm});
    EXPECT_EQ(Names(), expected);

    DCB line;
    // The fake keeps the record as bytes, which are copied into a real DCB before its fields are
    // read. at(0) throws if no such call was made, which matters because the check of the names
    // above does not stop the test.
    std::memcpy(&line, Device().CallsOf(Api::SetCommState).at(0).m_Text.data(), sizeof(DCB));
    EXPECT_EQ(FlowOf(line), c.m_Set);
    // The four settings of every Connect are set as without the keys.
    EXPECT_EQ(line.BaudRate, 9600u);
    EXPECT_EQ(line.XonLim, 2048);
    std::vector<DWORD> escapes;
    for (const fake::Call& call : Device().CallsOf(Api::EscapeCommFunction))
        escapes.push_back(static_cast<DWORD>(call.m_Args.at(0)));
    EXPECT_EQ(escapes, c.m_Escapes);
}

constexpr unsigned kOn = 1;
constexpr unsigned kOff = 0;
// Both lines end up enabled because they were handshaking before, and the characters stay at 0x01
// and 0x02 because only xonxoff sets them.
const Flow kNoFlowLinesOn{kOff, kOff, kOff, kOff, kOff, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, 0x01, 0x02};

// A flowcontrol key replaces all handshakes of the old record. A line it does not own leaves
// handshaking for enabled but otherwise keeps its state: with rtscts, fDtrControl goes from
// DTR_CONTROL_HANDSHAKE to DTR_CONTROL_ENABLE, while DTR_CONTROL_DISABLE stays. Without that key,
// dtr and rts change just their own control field, so fOutxCtsFlow is still 1 in the case that
// turns RTS on. Escapes follow from the dtr and rts keys alone.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineKeysTest,
    ::testing::Values(
        KeysCase{"none ends every handshake and leaves both lines on",
                 {{"flowcontrol", "none"}},
                 HandshakingLine,
                 kNoFlowLinesOn,
                 {}},
        KeysCase{"rtscts",
                 {{"flowcontrol", "rtscts"}},
                 HandshakingLine,
                 {kOn, kOff, kOff, kOff, kOff, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE, 0x01, 0x02},
                 {}},
        KeysCase{"dsrdtr",
                 {{"flowcontrol", "dsrdtr"}},
                 HandshakingLine,
                 {kOff, kOn, kOff, kOff, kOff, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_ENABLE, 0x01, 0x02},
                 {}},
        KeysCase{"xonxoff sets the standard start and stop characters",
                 {{"flowcontrol", "xonxoff"}},
                 HandshakingLine,
                 {kOff, kOff, kOff, kOn, kOn, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, 0x11, 0x13},
                 {}},
        KeysCase{"a line off stays off when the flow control does not own it",
                 {{"flowcontrol", "rtscts"}},
                 QuietLine,
                 {kOn, kOff, kOff, kOff, kOff, DTR_CONTROL_DISABLE, RTS_CONTROL_HANDSHAKE, 0x01, 0x02},
                 {}},
        KeysCase{"dtr off and rts on, flow control as the port had it",
                 {{"dtr", "off"}, {"rts", "on"}},
                 HandshakingLine,
                 {kOn, kOn, kOn, kOn, kOn, DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE, 0x01, 0x02},
                 {CLRDTR, SETRTS}},
        KeysCase{"dtr on and rts off",
                 {{"dtr", "on"}, {"rts", "off"}},
                 QuietLine,
                 {kOff, kOff, kOff, kOff, kOff, DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE, 0x01, 0x02},
                 {SETDTR, CLRRTS}},
        KeysCase{"keys and values in any case",
                 {{"FlowControl", "XonXoff"}, {"DTR", "Off"}},
                 QuietLine,
                 {kOff, kOff, kOff, kOn, kOn, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0x11, 0x13},
                 {CLRDTR}},
        KeysCase{"rts beside dsrdtr, dtr beside rtscts",
                 {{"flowcontrol", "dsrdtr"}, {"rts", "off"}},
                 QuietLine,
                 {kOff, kOn, kOff, kOff, kOff, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_DISABLE, 0x01, 0x02},
                 {CLRRTS}},
        KeysCase{"dtr beside rtscts",
                 {{"flowcontrol", "rtscts"}, {"dtr", "on"}},
                 QuietLine,
                 {kOn, kOff, kOff, kOff, kOff, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE, 0x01, 0x02},
                 {SETDTR}}),
    scftest::CaseName());

struct RefusedCase {
    const char* m_Name;
    Keys m_Keys;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.m_Name; }

class RefusedLineKeysTest : public FakeFixture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLineKeysTest, IsARejectedConfigurationAndNoPortIsHeld) {
    // A port held from an earlier Connect is given up as well.
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    // Forgets the calls of the first Connect, whose CreateFileA would otherwise fail the last
    // check.
    Device().ClearCalls();
    EXPECT_EQ(Connect(ConfigWith(GetParam().m_Keys)), SCF_ERR_PARAM);
    EXPECT_FALSE(m_Transport->isConnected());
    // Zero means that the earlier port was closed too, so a refused configuration does not leave
    // the old connection in use.
    EXPECT_EQ(Device().OpenDevices(), 0);
    EXPECT_TRUE(Device().CallsOf(Api::CreateFileA).empty());
}

// Values are matched whole, with only the case ignored, so a trailing space is enough to refuse
// one. A line may not be set by key while the flow control drives it, even to on; rts beside
// dsrdtr is accepted in the table above because RTS is free there.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedLineKeysTest,
    ::testing::Values(
        RefusedCase{"a flow control by another name", {{"flowcontrol", "rts/cts"}}},
        RefusedCase{"a flow control by code", {{"flowcontrol", "1"}}},
        RefusedCase{"an empty flow control", {{"flowcontrol", ""}}},
        RefusedCase{"a padded flow control", {{"flowcontrol", "none "}}},
        RefusedCase{"dtr as a number", {{"dtr", "1"}}}, RefusedCase{"rts as true", {{"rts", "true"}}},
        RefusedCase{"a good key beside a bad one", {{"flowcontrol", "xonxoff"}, {"rts", "of"}}},
        RefusedCase{"rts held while rtscts drives it", {{"flowcontrol", "rtscts"}, {"rts", "on"}}},
        RefusedCase{"dtr held while dsrdtr drives it", {{"flowcontrol", "dsrdtr"}, {"dtr", "off"}}}),
    scftest::CaseName());

struct FailedCallCase {
    const char* m_Name;
    Keys m_Keys;
    Api m_Call;
    // A list, so that a case can let the first use succeed and fail a later one.
    std::vector<Outcome> m_Outcomes;  // the call's outcomes in turn
};

void PrintTo(const FailedCallCase& c, std::ostream* out) { *out << c.m_Name; }

class FailedLineCallTest : public FakeFixture, public ::testing::WithParamInterface<FailedCallCase> {};

TEST_P(FailedLineCallTest, FailsTheConnectAndReleasesThePort) {
    const FailedCallCase& c = GetParam();
    Device().Script(c.m_Call, c.m_Outcomes);
    // The keys are valid here and the device is what refuses, so the result is SCF_ERR_OPEN and
    // not the SCF_ERR_PARAM of a bad value.
    EXPECT_EQ(Connect(ConfigWith(c.m_Keys)), SCF_ERR_OPEN);
    EXPECT_FALSE(m_Transport->isConnected());
    EXPECT_EQ(Device().OpenDevices(), 0);
    // SetCommMask is the first call after the escapes in a good set-up, so its absence shows that
    // Connect stopped at the failure.
    EXPECT_TRUE(Device().CallsOf(Api::SetCommMask).empty()) << "the set-up went on after the failure";
    // The port is free again for the next Connect.
    EXPECT_EQ(Connect(), SCF_SUCCESS);
}

// A refused SetCommState is fatal here because a line-control key was given; without one Connect
// goes on. In the last case Outcome::Model() lets the DTR escape through, so the failure comes
// when one line has already been changed, and the port must still be released.
INSTANTIATE_TEST_SUITE_P(Calls, FailedLineCallTest,
                         ::testing::Values(FailedCallCase{"the record with a flow control",
                                                          {{"flowcontrol", "rtscts"}},
                                                          Api::SetCommState,
                                                          {Outcome::Fail(ERROR_INVALID_PARAMETER)}},
                                           FailedCallCase{"the record with a line",
                                                          {{"rts", "off"}},
                                                          Api::SetCommState,
                                                          {Outcome::Fail(ERROR_GEN_FAILURE)}},
                                           FailedCallCase{"the dtr escape",
                                                          {{"dtr", "off"}, {"rts", "off"}},
                                                          Api::EscapeCommFunction,
                                                          {Outcome::Fail(ERROR_NOT_SUPPORTED)}},
                                           FailedCallCase{
                                               "the rts escape after the dtr one",
                                               {{"dtr", "off"}, {"rts", "off"}},
                                               Api::EscapeCommFunction,
                                               {Outcome::Model(), Outcome::Fail(ERROR_NOT_SUPPORTED)}}),
                         scftest::CaseName());

}  // namespace
