// The transport under test, linked directly so that ReadData is in reach.
#include <memory>

#include "BenchPort.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

namespace bench {
namespace {

using Probe = scftest::TransportProbe;

class SerialScfPort : public BenchPort {
public:
    // Disconnect runs even when Open failed or was never called, because the destructor keeps no
    // record of whether a connection was made.
    ~SerialScfPort() override { m_Scf.Disconnect(); }

    bool Open(const std::string& path, std::string& error) override {
        ResDataObject config;
        config.Add("type", "COM").Add("port", path.c_str()).Add("baudrate", 115200).Add("bytesize", 8);
        config.Add("parity", 0).Add("stopbits", 0);
        const int result = m_Scf.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
        // The error text is written only on failure and starts with the path, so a caller can
        // print it as it stands.
        if (result != SCF_SUCCESS) error = path + ": Connect returned " + GetResultName(result);
        return result == SCF_SUCCESS;
    }

    bool Send(const char* data, std::size_t length) override {
        // Only a returned count equal to the whole length is a success; a shorter count or an
        // error code becomes false.
        return m_Scf.SendPacket(data, static_cast<unsigned long>(length), kWriteTimeoutMs) ==
               static_cast<int>(length);
    }

    long Read(char* buffer, std::size_t length, int timeoutMs) override {
        const int result =
            m_Scf.ReadData(buffer, static_cast<unsigned long>(length), static_cast<unsigned long>(timeoutMs));
        // A count passes through unchanged. SCF_ERR_NODATA becomes 0, so that a quiet line can be
        // told from a real error, which becomes -1.
        if (result >= 0) return result;
        return result == SCF_ERR_NODATA ? 0 : -1;
    }

private:
    static constexpr unsigned long kWriteTimeoutMs = 1000;
    Probe m_Scf;
};

}  // namespace

std::unique_ptr<BenchPort> MakeSerialScfPort() { return std::make_unique<SerialScfPort>(); }

}  // namespace bench
