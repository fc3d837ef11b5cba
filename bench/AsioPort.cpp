// Standalone Asio's serial_port: one-byte write_some, read_some of whatever is
// available, and a timed wait through the io_context for the idle workload.
#include <asio.hpp>
#include <memory>

#include "BenchPort.h"

namespace bench {
namespace {

// Send and Read are Asio's synchronous calls and never run the io_context; only WaitIdle does,
// since a read with a time limit needs a timer racing it.
class AsioPort : public BenchPort {
public:
    bool Open(const std::string& path, std::string& error) override {
        asio::error_code failure;
        m_Port.open(path, failure);
        // Each option is set only while `failure` is clear, because a later call that succeeded
        // would reset it and hide the first error.
        if (!failure) m_Port.set_option(asio::serial_port::baud_rate(115200), failure);
        if (!failure) m_Port.set_option(asio::serial_port::character_size(8), failure);
        if (!failure) m_Port.set_option(asio::serial_port::parity(asio::serial_port::parity::none), failure);
        if (!failure)
            m_Port.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), failure);
        if (!failure) {
            m_Port.set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none),
                              failure);
        }
        if (failure) error = path + ": " + failure.message();
        return !failure;
    }

    bool Send(const char* data, std::size_t length) override {
        asio::error_code failure;
        for (std::size_t i = 0; i < length;) {
            i += m_Port.write_some(asio::buffer(data + i, 1), failure);
            if (failure) return false;
        }
        return true;
    }

    // The timeout goes unused: read_some blocks until something arrives, which is why WaitIdle is
    // overridden.
    long Read(char* buffer, std::size_t length, int) override {
        asio::error_code failure;
        const std::size_t got = m_Port.read_some(asio::buffer(buffer, length), failure);
        return failure ? -1 : static_cast<long>(got);
    }

    long WaitIdle(char* buffer, std::size_t length, int timeoutMs) override {
        std::size_t got = 0;
        bool failed = false;
        asio::steady_timer timer(m_Io, std::chrono::milliseconds(timeoutMs));
        m_Port.async_read_some(asio::buffer(buffer, length),
                               [&](const asio::error_code& failure, std::size_t n) {
                                   got = n;
                                   // An aborted read is the timer's doing, so it counts as no data
                                   // and gives 0, not -1.
                                   failed = failure && failure != asio::error::operation_aborted;
                                   // Without this, run() would stay until the timer expired even
                                   // though data had come.
                                   timer.cancel();
                               });
        timer.async_wait([&](const asio::error_code& failure) {
            if (!failure) m_Port.cancel();
        });
        // run() leaves the context stopped once its work is done, so a second WaitIdle would
        // return at once without restart(). It returns after both handlers have run, so their
        // references to these locals stay valid.
        m_Io.restart();
        m_Io.run();
        return failed ? -1 : static_cast<long>(got);
    }

    // Asio's objects are not safe to share between threads.
    bool FullDuplex() const override { return false; }

private:
    asio::io_context m_Io;
    // Built from m_Io, so it must stay declared after it.
    asio::serial_port m_Port{m_Io};
};

}  // namespace

std::unique_ptr<BenchPort> MakeAsioPort() { return std::make_unique<AsioPort>(); }

}  // namespace bench
