// A remote line whose server holds its window shut for longer than a pulled
// cable takes to be noticed, while it answers every probe (a device held off
// by flow control, a full far buffer): the line waits, as a terminal does,
// and every byte goes once the server reads again. It takes 45 seconds, and
// is labelled "slow" (ctest -LE slow leaves it out).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "FakeServer.h"
#include "PlatformConstants.h"
#include "SerialDevice.h"

namespace {

using namespace std::chrono_literals;
using platform::DWORD;
using platform::HANDLE;

TEST(RemoteHeldOff, AServerThatReadsNothingForFortyFiveSecondsIsNoLostLine) {
    scftest::FakeServer server(scftest::FakeServer::Behaviour{}, false, 120s);
    const HANDLE device = platform::CreateFileA(server.Url().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    server.StopReading();
    std::this_thread::sleep_for(30ms);
    // No write timeout: the write waits for as long as the server holds it off.
    platform::COMMTIMEOUTS timeouts{0, 0, 0, 0, 0};
    ASSERT_TRUE(platform::SetCommTimeouts(device, &timeouts));
    // More than loopback's buffers take, so that the server's window shuts.
    const std::string data(std::size_t{16} << 20, 'h');
    DWORD written = 0;
    platform::OVERLAPPED record{};
    record.hEvent = platform::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const bool pending =
        !platform::WriteFile(device, data.data(), static_cast<DWORD>(data.size()), &written, &record) &&
        platform::GetLastError() == ERROR_IO_PENDING;
    ASSERT_TRUE(pending) << "the server took everything at once";
    // The write is driven while it is waited for, as the transport waits.
    const auto resume = std::chrono::steady_clock::now() + 45s;
    while (std::chrono::steady_clock::now() < resume) {
        ASSERT_EQ(platform::WaitForSingleObject(record.hEvent, 1000), WAIT_TIMEOUT)
            << "the write ended while held off: " << platform::GetLastError();
    }
    server.ResumeReading();
    EXPECT_TRUE(platform::GetOverlappedResult(device, &record, &written, TRUE))
        << "error " << platform::GetLastError();
    EXPECT_EQ(written, data.size());
    platform::CloseHandle(device);
    EXPECT_EQ(server.Data().size(), data.size()) << "the server did not get every byte";
    platform::CloseHandle(record.hEvent);
}

}  // namespace
