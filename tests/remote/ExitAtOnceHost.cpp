// A host that sends through a remote port and then ends at once, with neither
// Disconnect nor ReleseSCF, for the close tests (NothingLostTest.cpp):
//
//   remote_exit_host PLUGIN PORT ENDING
//
// It loads the plug-in and keeps it loaded, sends kSent bytes of the tests'
// pattern in 4 KiB SendPackets and ends by ENDING:
//   return        a return from main;
//   other_thread  exit() from a third thread, while the base's reading thread
//                 runs and the main thread waits in ReceivePacket;
//   disconnect    exit() from a second thread while the first is inside
//                 Disconnect, which still sends the port's queue;
//   fork_child    a fork half-way: the child exits at once, and the parent,
//                 once the child has ended, sends the rest and disconnects.
// Exit status 0 when every send succeeded; 3 when a TLS session was freed
// after OpenSSL's own exit handler had cleaned the library up, which no call
// may follow. Each socket gets the small send buffer of SmallSendBuffer.cpp,
// which is linked in.
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ComConfig.h"
#include "RemoteFixture.h"
#include "SCF.h"

namespace {

std::atomic<bool> g_OpenSslCleanedUp{false};
SCF* g_Transport = nullptr;

template <typename Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// OpenSSL's own, seen by every library of the process (exported).
extern "C" __attribute__((visibility("default"))) void OPENSSL_cleanup() {
    g_OpenSslCleanedUp = true;
    Real<void (*)()>("OPENSSL_cleanup")();
}

extern "C" __attribute__((visibility("default"))) void SSL_free(SSL* ssl) {
    if (g_OpenSslCleanedUp) {
        std::fputs("remote_exit_host: a TLS session was freed after OpenSSL's cleanup\n", stderr);
        std::_Exit(3);
    }
    Real<void (*)(SSL*)>("SSL_free")(ssl);
}

namespace {

constexpr std::size_t kSent = std::size_t{256} * 1024;
constexpr std::size_t kPacket = 4096;
constexpr unsigned kPatternSeed = 17;

int Fail(const char* what) {
    std::fprintf(stderr, "remote_exit_host: %s\n", what);
    return 2;
}

bool SendRange(SCF& transport, const std::string& bytes, std::size_t from, std::size_t to) {
    for (std::size_t index = from; index < to; index += kPacket) {
        if (transport.SendPacket(bytes.data() + index, kPacket, 5000) != static_cast<int>(kPacket)) {
            std::fprintf(stderr, "remote_exit_host: the send at %zu failed\n", index);
            return false;
        }
    }
    return true;
}

// The child's exit must leave the parent's connection alone: the parent
// goes on sending through it.
int ForkHalfWay(SCF& transport, const std::string& bytes) {
    if (!SendRange(transport, bytes, 0, kSent / 2)) return 2;
    const pid_t child = ::fork();
    if (child < 0) return Fail("fork failed");
    if (child == 0) std::exit(0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return Fail("the forked child did not end within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("the forked child failed");
    if (!SendRange(transport, bytes, kSent / 2, kSent)) return 2;
    transport.Disconnect();
    return 0;
}

// The exiting thread is neither the base's reading thread, waiting in
// ReadData, nor the one waiting in ReceivePacket.
[[noreturn]] void ExitFromOtherThread(SCF& transport) {
    if (!transport.StartThread()) std::exit(Fail("the base's thread did not start"));
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(0);
    }).detach();
    char answer[256];
    for (;;) {
        const int got = transport.ReceivePacket(answer, sizeof answer, 60000);
        if (got < 0 && got != SCF_ERR_NODATA) break;
    }
    // The port was closed under the wait: the exit is under way.
    for (;;) ::pause();
}

// The close that Disconnect began ends before the process does.
[[noreturn]] void ExitDuringDisconnect(SCF& transport) {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(0);
    }).detach();
    transport.Disconnect();
    // The exit is under way.
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string ending = argc == 4 ? argv[3] : "";
    if (ending != "return" && ending != "other_thread" && ending != "disconnect" && ending != "fork_child")
        return Fail("usage: remote_exit_host PLUGIN PORT return|other_thread|disconnect|fork_child");
    // Never unloaded: the process ends with the plug-in in it.
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return Fail(::dlerror());
    auto* getScf = reinterpret_cast<SCF* (*)()>(::dlsym(library, "GetSCF"));
    if (getScf == nullptr) return Fail("no GetSCF");
    // Never released, and held to the end as a host's global would hold it.
    g_Transport = getScf();
    SCF* transport = g_Transport;
    ResDataObject config = scftest::ComConfig(argv[2], 115200);
    if (transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0) != SCF_SUCCESS)
        return Fail("Connect failed");
    const std::string bytes = scftest::Pattern(kSent, kPatternSeed);
    if (ending == "fork_child") return ForkHalfWay(*transport, bytes);
    if (!SendRange(*transport, bytes, 0, kSent)) return 2;
    if (ending == "other_thread") ExitFromOtherThread(*transport);
    if (ending == "disconnect") ExitDuringDisconnect(*transport);
    return 0;
}
