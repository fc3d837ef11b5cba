// A transport over a device whose every answer comes from the fuzz input,
// driven through a fuzz-chosen sequence of calls. Invariants checked after
// every step; a broken one aborts with its name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "FuzzInput.h"
#include "PlatformConstants.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

using fake::Api;
using fake::FakeDevice;
using fake::Outcome;
using platform::DWORD;

namespace {

using Probe = scftest::TransportProbe;

// Prints the name of the broken rule and aborts, which the fuzzer takes as a crash.
void Require(bool holds, const char* invariant) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

FakeDevice& Device() { return FakeDevice::Instance(); }

// Error codes a device may give; ERROR_IO_PENDING is left out, since a device
// reports it only for an operation it has started (Outcome::Pending).
constexpr DWORD kErrors[] = {ERROR_GEN_FAILURE,       ERROR_BROKEN_PIPE,    ERROR_INVALID_HANDLE,
                             ERROR_OPERATION_ABORTED, ERROR_ACCESS_DENIED,  ERROR_NOT_FOUND,
                             ERROR_IO_INCOMPLETE,     WAIT_TIMEOUT,         ERROR_TIMEOUT,
                             ERROR_NOT_SUPPORTED,     ERROR_FILE_NOT_FOUND, ERROR_NOT_ENOUGH_MEMORY};
constexpr DWORD kWaitResults[] = {WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_FAILED};

// Lies about anything but the sizes of transfers: no count it reports exceeds
// what the operation asked for, as no device of the platform does.
class FuzzedDevice {
public:
    explicit FuzzedDevice(fuzzing::Input& input) : m_Input(input) {}

    // Called for a platform call to choose its outcome. In the first byte, three low bits all set
    // make the peer send up to three bytes, and a clear top bit leaves the answer to the fake's
    // own behaviour. So 0x07 only adds bytes, 0x80 only scripts an outcome, and 0x87 does both.
    std::optional<Outcome> Decide(Api name) {
        const std::uint8_t choice = m_Input.Byte();
        if ((choice & 0x07) == 0x07) Device().Arrive(m_Input.Text(3));  // the peer sends while the call runs
        // Remembers the size asked for, because GetOverlappedResult reports a count later and must
        // stay within the transfer it completes.
        if (name == Api::ReadFile || name == Api::WriteFile)
            m_LastSize = static_cast<DWORD>(Device().Calls().back().m_Args.at(0));
        if (choice < 0x80) return std::nullopt;
        const std::uint8_t pick = m_Input.Byte();
        const DWORD error = kErrors[pick % (sizeof kErrors / sizeof kErrors[0])];
        const DWORD count = static_cast<DWORD>(m_Input.Upto(m_LastSize));
        if (name == Api::ReadFile || name == Api::WriteFile) {
            switch (pick % 3) {
                case 0: return Outcome::Fail(error);
                case 1: return Outcome::Complete(count);
                default: return Outcome::Pending();
            }
        }
        // A failure here still carries a count, so the transport meets a partial transfer that
        // ends in an error.
        if (name == Api::GetOverlappedResult)
            return pick & 0x40 ? Outcome::Fail(error, count) : Outcome::Complete(count);
        if (name == Api::WaitForSingleObject) return Outcome::Wait(kWaitResults[pick % 3], error);
        if (name == Api::ClearCommError && (pick & 0x40) != 0) {
            // The queue length is either any 32-bit number or a single byte, so both absurd and
            // plausible amounts turn up.
            const DWORD queued = pick & 0x20 ? static_cast<DWORD>(m_Input.Upto(UINT32_MAX)) : m_Input.Byte();
            return Outcome::Status(queued, m_Input.Byte() & 0x03);
        }
        return Outcome::Fail(error);
    }

private:
    fuzzing::Input& m_Input;
    // Zero until the first read or write, which keeps any count reported before then at zero.
    DWORD m_LastSize = 0;
};

// Well formed except for the parity, which runs from 0 to 4. In one of sixteen values of the last
// byte the chosen port is made missing, so that Connect meets a failing open.
ResDataObject Config(fuzzing::Input& input) {
    ResDataObject config;
    const std::string port = input.Flag() ? "COM1" : "COM2";
    config.Add("type", "COM").Add("port", port.c_str()).Add("baudrate", 9600).Add("bytesize", 8);
    config.Add("parity", static_cast<unsigned long>(input.Byte() % 5)).Add("stopbits", 0);
    if ((input.Byte() & 0x0F) == 0) Device().MissingPath(port);
    return config;
}

// Zero and the largest value get a quarter of the choices each, since a random 32-bit number would
// hardly ever hit these edges.
unsigned long Timeout(fuzzing::Input& input) {
    switch (input.Byte() % 4) {
        case 0: return 0;
        case 1: return ~0ul;
        default: return static_cast<unsigned long>(input.Upto(UINT32_MAX));
    }
}

constexpr std::size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xC7;

// Puts 16 guard bytes on each side of the buffer and checks them after the read. For a length of 4
// the block has 36 bytes: the buffer is at 16 to 19 and the rear guard at 20 to 35. With a length
// of 0 the guards touch, so a single byte written is caught.
int GuardedRead(Probe& transport, unsigned long length, unsigned long timeout) {
    std::vector<unsigned char> block(length + 2 * kGuard, kGuardByte);
    std::memset(block.data() + kGuard, 0x11, length);
    const int got = transport.ReadData(reinterpret_cast<char*>(block.data() + kGuard), length, timeout);
    for (std::size_t i = 0; i < kGuard; ++i) {
        Require(block[i] == kGuardByte, "ReadData wrote before the caller's buffer");
        Require(block[kGuard + length + i] == kGuardByte, "ReadData wrote past the caller's buffer");
    }
    return got;
}

// Owns at most one transport and applies one fuzz-chosen call to it per step. Step notes the state
// before the call, checks the result against the set allowed for that call, then checks the count
// of reported losses and finally, through Check, the handles.
class Session {
public:
    explicit Session(fuzzing::Input& input) : m_Input(input) {}
    ~Session() { Release(); }

    void Step() {
        Device().ClearCalls();
        const std::uint8_t op = m_Input.Byte() % 8;
        // Without a transport every operation becomes a Create, so the calls below can use the
        // pointer freely.
        if (op == 0 || m_Transport == nullptr) return Create();
        const unsigned long toldBefore = m_Transport->GetPassiveDisconnectCount();
        const bool heldBefore = m_Transport->isConnected();
        int result = 0;
        switch (op) {
            case 1: {
                ResDataObject config = Config(m_Input);
                result = m_Transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
                Require(result == SCF_SUCCESS || result == SCF_ERR_PARAM || result == SCF_ERR_OPEN ||
                            result == SCF_ERR_EXCEPTION,
                        "Connect gave a result outside its set");
                // Relies on no other platform call coming between the failed open and this check,
                // since one could replace the last error.
                Require(result != SCF_ERR_OPEN || platform::GetLastError() != ERROR_SUCCESS,
                        "a failed open names no cause");
                break;
            }
            case 2: {
                const std::string data = m_Input.Text(48);
                // Null is passed only together with a size of zero.
                result = m_Transport->SendPacket(data.empty() && m_Input.Flag() ? nullptr : data.data(),
                                                 static_cast<unsigned long>(data.size()), Timeout(m_Input));
                Require(result == static_cast<int>(data.size()) || result == SCF_ERR_SEND ||
                            result == SCF_ERR_NOTCONNECTED,
                        "SendPacket gave a result outside its set");
                // heldBefore was read before the call, so this also holds if the device was lost
                // during it.
                Require(heldBefore || result == SCF_ERR_NOTCONNECTED,
                        "a send without a device did not say so");
                break;
            }
            case 3: {
                const std::string data = m_Input.Text(16);
                SCFPacket packet(data.data(), static_cast<unsigned long>(data.size()));
                const bool none = m_Input.Flag();
                result = m_Transport->SendPacket(none ? nullptr : &packet, Timeout(m_Input));
                // A null packet must give SCF_ERR_SEND or, without a device, SCF_ERR_NOTCONNECTED;
                // a count of bytes is accepted only for a real packet.
                Require(result == (none ? SCF_ERR_SEND : static_cast<int>(data.size())) ||
                            result == SCF_ERR_SEND || result == SCF_ERR_NOTCONNECTED,
                        "SendPacket of a packet gave a result outside its set");
                Require(heldBefore || result == SCF_ERR_NOTCONNECTED,
                        "a send without a device did not say so");
                break;
            }
            case 4: {
                // Short lengths get half of the choices, so that buffers smaller than the waiting
                // data are common; the rest reach up to 70000 bytes.
                const unsigned long length =
                    static_cast<unsigned long>(m_Input.Flag() ? m_Input.Upto(16) : m_Input.Upto(70000));
                result = GuardedRead(*m_Transport, length, Timeout(m_Input));
                // Zero is not an allowed result: a read that got nothing has to say
                // SCF_ERR_NODATA, also for a length of 0.
                Require((result >= 1 && static_cast<unsigned long>(result) <= length) ||
                            result == SCF_ERR_NODATA || result == SCF_ERR_NOTCONNECTED,
                        "ReadData gave a result outside its set");
                Require(heldBefore || result == SCF_ERR_NOTCONNECTED,
                        "a read without a device did not say so");
                Require(result != SCF_ERR_NOTCONNECTED || !heldBefore || m_Transport->IsLost(),
                        "a read found the device lost and the base was not told");
                break;
            }
            case 5:
                m_Transport->Disconnect();
                Require(!m_Transport->isConnected(), "Disconnect left the device held");
                break;
            // Returns at once because the checks after the switch use the transport, which is
            // gone; Release has already run Check.
            case 6: Release(); return;
            default: Device().Arrive(m_Input.Text(64)); break;
        }
        const unsigned long told = m_Transport->GetPassiveDisconnectCount() - toldBefore;
        // Only a ReadData that finds a held device gone may raise the count, and by exactly one. A
        // failed send, a Connect or a Disconnect must leave it alone.
        const bool lossDecided = op == 4 && result == SCF_ERR_NOTCONNECTED && heldBefore;
        Require(told == (lossDecided ? 1u : 0u),
                lossDecided ? "a read found the device lost and the base was not told exactly once"
                            : "the base was told of a loss not reported");
        Check();
    }

    void Check() const {
        // An operation still pending could write into a buffer or an overlapped record after its
        // owner has gone, so each call must finish or cancel what it started.
        Require(Device().PendingOperations() == 0, "an operation was left pending when a call returned");
        if (m_Transport == nullptr) {
            Require(Device().OpenDevices() == 0 && Device().OpenEvents() == 0,
                    "a handle outlived its transport");
            return;
        }
        // Create releases the old transport first, so there is one transport at most, and the
        // device count can only be 0 or 1.
        Require(m_Transport->isConnected() == (Device().OpenDevices() == 1),
                "isConnected differs from holding a device");
    }

private:
    void Create() {
        Release();
        // A scripted failure may strike while the transport is being built. That is a valid
        // outcome: the pointer stays null, Check asks that no handle was left behind, and the next
        // step tries again.
        try {
            m_Transport = scftest::NewProbe();
        } catch (const std::runtime_error&) {
            m_Transport = nullptr;  // no event for the overlapped records
        }
        Check();
    }

    void Release() {
        if (m_Transport == nullptr) return;
        m_Transport.reset();  // through ReleseSCF
        // The pointer is null by now, so Check takes the branch that demands no open device and no
        // open event.
        Check();
    }

    fuzzing::Input& m_Input;
    scftest::HeldProbe m_Transport;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input input(data, size);
    Device().Reset();
    // Declared before the session because the decider refers to it, and the session's destructor
    // still makes platform calls.
    FuzzedDevice device(input);
    Device().SetDecider([&device](Api name) { return device.Decide(name); });
    {
        Session session(input);
        // The limit of 256 steps bounds the time of one run; a short input ends it earlier.
        for (int step = 0; step < 256 && !input.Empty(); ++step) session.Step();
    }
    Require(Device().OpenDevices() == 0 && Device().OpenEvents() == 0, "a handle outlived its transport");
    Device().Reset();
    return 0;
}
