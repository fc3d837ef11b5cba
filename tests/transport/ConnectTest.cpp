#include <cstring>
#include <stdexcept>

#include "FakeFixture.h"

using ConnectTest = FakeFixture;

namespace {

DCB RecordOf(const fake::Call& call) {
    DCB line;
    std::memcpy(&line, call.text.data(), sizeof(DCB));
    return line;
}

}  // namespace

TEST_F(ConnectTest, TypicalConnectSetsUpTheDeviceInOrder) {
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    EXPECT_TRUE(transport->isConnected());
    EXPECT_STREQ(transport->GetName(), "com\\sCOM3");
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"CreateFileA", "SetupComm", "SetCommTimeouts", "GetCommState",
                                        "SetCommState", "SetCommMask", "PurgeComm"}));
    fake::Call open = device().CallsOf("CreateFileA").at(0);
    EXPECT_EQ(open.text, "COM3");
    EXPECT_EQ(open.args, (std::vector<std::uint64_t>{GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                                     FILE_FLAG_OVERLAPPED}));
    EXPECT_EQ(device().CallsOf("SetupComm").at(0).args, (std::vector<std::uint64_t>{4096, 4096}));
    EXPECT_EQ(device().CallsOf("GetCommState").at(0).args, (std::vector<std::uint64_t>{28}))
        << "the line record's length was not set before it was read";
    EXPECT_EQ(device().CallsOf("SetCommTimeouts").at(0).args,
              (std::vector<std::uint64_t>{1000, 1000, 1000, 1000, 5000}));
    EXPECT_EQ(device().CallsOf("SetCommMask").at(0).args, (std::vector<std::uint64_t>{EV_RXCHAR}));
    EXPECT_EQ(device().CallsOf("PurgeComm").at(0).args, (std::vector<std::uint64_t>{15}));

    DCB line = RecordOf(device().CallsOf("SetCommState").at(0));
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

TEST_F(ConnectTest, TypeMatchesComInAnyCaseAndNothingElse) {
    struct Case {
        const char* type;
        int result;
    } cases[] = {{"com", SCF_SUCCESS},         {"Com", SCF_SUCCESS},    {"COM", SCF_SUCCESS},
                 {"COM1", SCF_ERR_PARAM},      {"COM ", SCF_ERR_PARAM}, {"", SCF_ERR_PARAM},
                 {"C\xc3\x93M", SCF_ERR_PARAM}};
    for (const Case& c : cases) {
        device().Reset();
        TestTransport fresh;
        ResDataObject config = ComConfig();
        config.Add("type", c.type);
        EXPECT_EQ(fresh.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), c.result) << '"' << c.type << '"';
        EXPECT_EQ(device().CallsOf("CreateFileA").size(), c.result == SCF_SUCCESS ? 1u : 0u) << c.type;
        EXPECT_EQ(fresh.isConnected(), c.result == SCF_SUCCESS);
    }
}

TEST_F(ConnectTest, KeysMatchInAnyCaseAndTheCallersConfigIsLeftAsItWas) {
    ResDataObject config;
    config.Add("TYPE", "com")
        .Add("Port", "COM7")
        .Add("BaudRate", 115200)
        .Add("BYTESIZE", 7)
        .Add("Parity", 2)
        .Add("StopBits", 2);
    ASSERT_EQ(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    DCB line = device().LineSettings();
    EXPECT_EQ(line.BaudRate, 115200u);
    EXPECT_EQ(line.ByteSize, 7);
    EXPECT_EQ(line.Parity, EVENPARITY);
    EXPECT_EQ(line.StopBits, TWOSTOPBITS);
    EXPECT_EQ(device().CallsOf("CreateFileA").at(0).text, "COM7");
    EXPECT_TRUE(config.HasKey("Port")) << "the caller's keys were lowered";
}

TEST_F(ConnectTest, LineSettingsReachTheDeviceAsTheirLowEightBits) {
    struct Case {
        unsigned long byteSize, parity, stopBits;
        int wantByteSize, wantParity, wantStopBits;
    } cases[] = {{8, 0, 0, 8, NOPARITY, ONESTOPBIT},
                 {7, 1, 1, 7, ODDPARITY, ONE5STOPBITS},
                 {264, 4, 2, 8, SPACEPARITY, TWOSTOPBITS},
                 {5, 259, 258, 5, MARKPARITY, TWOSTOPBITS}};
    for (const Case& c : cases) {
        device().Reset();
        TestTransport fresh;
        ResDataObject config = ComConfig();
        config.Add("bytesize", c.byteSize).Add("parity", c.parity).Add("stopbits", c.stopBits);
        ASSERT_EQ(fresh.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
        DCB line = device().LineSettings();
        EXPECT_EQ(line.ByteSize, c.wantByteSize);
        EXPECT_EQ(line.Parity, c.wantParity);
        EXPECT_EQ(line.StopBits, c.wantStopBits);
    }
}

TEST_F(ConnectTest, ConfigurationErrorsAreParamAndOpenNothing) {
    const char* missing[] = {"type", "port", "baudrate", "bytesize", "parity", "stopbits"};
    for (const char* key : missing) {
        ResDataObject full = ComConfig();
        ResDataObject config;
        for (const char* other : missing) {
            if (std::strcmp(other, key) != 0) config.Add(other, static_cast<const char*>(full[other]));
        }
        device().Reset();
        TestTransport fresh;
        EXPECT_EQ(fresh.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_ERR_PARAM) << key;
        EXPECT_TRUE(device().CallsOf("CreateFileA").empty()) << key;
    }
    const char* notNumbers[] = {"abc", "-1", "+5", " 5", "4294967296", ""};
    for (const char* text : notNumbers) {
        device().Reset();
        TestTransport fresh;
        ResDataObject config = ComConfig();
        config.Add("baudrate", text);
        EXPECT_EQ(fresh.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_ERR_PARAM)
            << '"' << text << '"';
        EXPECT_FALSE(fresh.isConnected());
    }
}

TEST_F(ConnectTest, EachFailingSetUpStepGivesOpenAndStopsThere) {
    const Outcome failed = Outcome::Fail(ERROR_GEN_FAILURE);
    struct Case {
        const char* call;
        Outcome outcome;
        bool held;  // whether the device stays held afterwards
    } cases[] = {{"CreateFileA", failed, false}, {"CreateFileA", Outcome::Null(ERROR_GEN_FAILURE), false},
                 {"SetupComm", failed, true},    {"SetCommTimeouts", failed, true},
                 {"SetCommMask", failed, true},  {"PurgeComm", failed, true}};
    for (const Case& c : cases) {
        device().Reset();
        auto* fresh = new TestTransport();
        device().Script(c.call, {c.outcome});
        ResDataObject config = ComConfig();
        EXPECT_EQ(fresh->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_ERR_OPEN) << c.call;
        EXPECT_EQ(Names().back(), c.call) << "a later step ran after " << c.call;
        EXPECT_EQ(fresh->isConnected(), c.held) << c.call;
        EXPECT_EQ(device().OpenDevices(), c.held ? 1 : 0);
        EXPECT_STREQ(fresh->GetName(), "") << "the base was named before the device was set up";
        fresh->Disconnect();
        EXPECT_EQ(device().OpenDevices(), 0);
        delete fresh;
    }
}

TEST_F(ConnectTest, RefusedLineSettingsDoNotFailTheConnection) {
    device().Script("SetCommState", {Outcome::Fail(ERROR_INVALID_PARAMETER)});
    EXPECT_EQ(Connect(), SCF_SUCCESS);
    EXPECT_EQ(device().CallsOf("SetCommMask").size(), 1u);
    EXPECT_EQ(device().CallsOf("PurgeComm").size(), 1u);
}

TEST_F(ConnectTest, UnreadableLineSettingsAreWrittenBackAsZerosWithTheFourSettings) {
    device().Script("GetCommState", {Outcome::Fail(ERROR_GEN_FAILURE)});
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    DCB expected = {};
    expected.DCBlength = 28;
    expected.BaudRate = 9600;
    expected.ByteSize = 8;
    std::string raw(reinterpret_cast<const char*>(&expected), sizeof(DCB));
    EXPECT_EQ(device().CallsOf("SetCommState").at(0).text, raw);
}

TEST_F(ConnectTest, AnExceptionOtherThanTheConfigurationsIsExceptionAndKeepsTheDevice) {
    device().Before("SetupComm", [] { throw std::runtime_error("driver fault"); });
    EXPECT_EQ(Connect(), SCF_ERR_EXCEPTION);
    EXPECT_TRUE(transport->isConnected());
}

TEST_F(ConnectTest, ASecondConnectReleasesTheHeldDeviceFirst) {
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    device().ClearCalls();
    unsigned long baseCallsAtClose = 0;
    device().Before("CloseHandle", [&] { baseCallsAtClose = transport->GetDisconnectCount(); });
    ASSERT_EQ(Connect(), SCF_SUCCESS) << "the port stayed held by the first open";
    EXPECT_EQ(Names().at(0), "CloseHandle");
    EXPECT_EQ(Names().at(1), "CreateFileA");
    EXPECT_EQ(baseCallsAtClose, 1u);
    EXPECT_EQ(device().OpenDevices(), 1);
}

TEST_F(ConnectTest, AConnectRefusedForItsTypeKeepsTheHeldDeviceAndClearsTheName) {
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    ASSERT_STREQ(transport->GetName(), "com\\sCOM3");
    ResDataObject config = ComConfig();
    config.Add("type", "TCP");
    EXPECT_EQ(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_ERR_PARAM);
    EXPECT_TRUE(transport->isConnected());
    EXPECT_EQ(device().OpenDevices(), 1);
    EXPECT_STREQ(transport->GetName(), "") << "the base was not cleared first";
}

TEST_F(ConnectTest, AFailedOpenLeavesNoHandleAndKeepsTheLastError) {
    device().MissingPath("COM9");
    EXPECT_EQ(Connect(ComConfig("COM9")), SCF_ERR_OPEN);
    EXPECT_FALSE(transport->isConnected());
    EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ConnectTest, AReconnectAppliesTheTimeoutsLastSetBySendAndRead) {
    Connected();
    ASSERT_EQ(transport->SendPacket("x", 1, 0), 1);
    ASSERT_EQ(transport->ReadData(nullptr, 0, 250), SCF_ERR_NODATA);
    transport->Disconnect();
    device().ClearCalls();
    ASSERT_EQ(Connect(), SCF_SUCCESS);
    EXPECT_EQ(device().CallsOf("SetCommTimeouts").at(0).args,
              (std::vector<std::uint64_t>{1000, 250, 1000, 0, 5000}));
}

TEST_F(ConnectTest, TheBaseGetsTheCallersArguments) {
    ResDataObject config = ComConfig();
    auto check = [](const char*, unsigned long, unsigned long& out) {
        out = 1;
        return SCF_PACKET_COMPLETE;
    };
    ASSERT_EQ(transport->Connect(config, check, SCF_TRANSFER_PACKET, 77), SCF_SUCCESS);
    EXPECT_EQ(transport->GetCheckFunc(), static_cast<PacketCheckFunc>(check));
    EXPECT_EQ(transport->GetTransferType(), SCF_TRANSFER_PACKET);
    EXPECT_EQ(transport->GetTransferValue(), 77u);
}
