// The plug-in over the scripted fake device, for what the tool does with
// lines a pseudo-terminal lacks (DTR, RTS, the modem lines) and with a speed
// the port refuses. Set up from the environment when loaded:
// SERIALSCF_FAKE_MODEM, the MS_* bits the modem lines report (decimal);
// SERIALSCF_FAKE_REFUSE_SPEED, any value: every SetCommState fails, and the
// line keeps what the device had; SERIALSCF_FAKE_MODEM_WAIT_MS: the modem
// lines come only after so long, as from a slow device server. When unloaded it writes the line-control
// calls made to the file SERIALSCF_FAKE_RECORD names, one a line
// ("EscapeCommFunction 6", "SetCommBreak").
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "FakeDevice.h"
#include "PlatformConstants.h"

namespace {

using fake::Api;

bool IsLineControl(Api api) {
    return api == Api::EscapeCommFunction || api == Api::SetCommBreak || api == Api::ClearCommBreak ||
           api == Api::GetCommModemStatus;
}

struct FromEnvironment {
    FromEnvironment() {
        fake::FakeDevice& device = fake::FakeDevice::Instance();
        // The model's waits end at once; a pause keeps the receive thread
        // from spinning through the session.
        device.After(Api::WaitForSingleObject,
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
        if (const char* modem = std::getenv("SERIALSCF_FAKE_MODEM"))
            device.SetModemStatus(static_cast<platform::DWORD>(std::strtoul(modem, nullptr, 10)));
        if (std::getenv("SERIALSCF_FAKE_REFUSE_SPEED") != nullptr)
            device.Always(Api::SetCommState, fake::Outcome::Fail(ERROR_INVALID_PARAMETER));
        if (const char* wait = std::getenv("SERIALSCF_FAKE_MODEM_WAIT_MS")) {
            const std::chrono::milliseconds pause(std::strtoul(wait, nullptr, 10));
            device.After(Api::GetCommModemStatus, [pause] { std::this_thread::sleep_for(pause); });
        }
    }
    ~FromEnvironment() {
        const char* path = std::getenv("SERIALSCF_FAKE_RECORD");
        if (path == nullptr) return;
        std::ofstream record(path);
        for (const fake::Call& call : fake::FakeDevice::Instance().Calls()) {
            if (!IsLineControl(call.m_Api)) continue;
            record << fake::NameOf(call.m_Api);
            for (std::uint64_t arg : call.m_Args) record << ' ' << arg;
            record << '\n';
        }
    }
};

const FromEnvironment kSetUpFromEnvironment;

}  // namespace
