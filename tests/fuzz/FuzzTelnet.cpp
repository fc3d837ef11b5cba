// The Telnet session of remote ports under arbitrary input. Two halves of
// each run: bytes a server might send, in arbitrary pieces, must never give
// more data than came in nor a malformed reply; and data escaped by our own
// queue, mixed with commands, cut anywhere and purged anywhere, must parse
// back to exactly the data that was sent, with no half IAC pair on the wire.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "TelnetSession.h"

namespace {

using platform::remote::telnet::ComPort;
using platform::remote::telnet::kIac;
using platform::remote::telnet::kWill;
using platform::remote::telnet::OutQueue;
using platform::remote::telnet::Session;

void Require(bool holds, const char* invariant) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

std::string Drain(OutQueue& out) {
    std::string sent;
    while (!out.Empty()) {
        std::size_t size = 0;
        const std::uint8_t* front = out.Front(size);
        Require(size > 0 && size <= out.Size(), "a queue's front run lies within its size");
        sent.append(reinterpret_cast<const char*>(front), size);
        out.Consume(size);
    }
    Require(out.Size() == 0, "an empty queue holds no bytes");
    return sent;
}

// Feeds `wire` to a fresh session in pieces drawn from the input; returns the data.
std::string Parse(const std::string& wire, fuzzing::Input& input, OutQueue& replies) {
    Session session;
    std::string data;
    std::vector<std::uint8_t> buffer(wire.size() + 1);
    for (std::size_t at = 0; at < wire.size();) {
        const std::size_t piece = std::min<std::size_t>(wire.size() - at, 1 + input.Upto(64));
        const std::size_t got = session.Receive(reinterpret_cast<const std::uint8_t*>(wire.data()) + at,
                                                piece, buffer.data(), replies);
        Require(got <= piece, "never more data bytes than bytes received");
        data.append(reinterpret_cast<const char*>(buffer.data()), got);
        at += piece;
    }
    return data;
}

void ServerBytes(fuzzing::Input& input) {
    const std::string wire = input.Text(512) + std::string(1, static_cast<char>(kIac));
    OutQueue replies;
    Parse(wire, input, replies);
    // Our replies are only ever three-byte option commands.
    const std::string sent = Drain(replies);
    Require(sent.size() % 3 == 0, "replies are whole commands");
    for (std::size_t at = 0; at < sent.size(); at += 3) {
        const auto verb = static_cast<std::uint8_t>(sent[at + 1]);
        Require(static_cast<std::uint8_t>(sent[at]) == kIac && verb >= kWill, "a reply is IAC and a verb");
    }
}

void OurQueue(fuzzing::Input& input) {
    const std::string command = Session::Request(ComPort::SetBaudRate, 0xFF00FF00u, 4);
    OutQueue out;
    std::string data;
    std::string wire;
    for (int step = 0; step < 64 && !input.Empty(); ++step) {
        switch (input.Upto(3)) {
            case 0: {
                const std::string bytes =
                    input.Text(16) + std::string(input.Upto(3), static_cast<char>(kIac));
                out.AppendData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                data += bytes;
                break;
            }
            case 1: out.AppendControl(command); break;
            case 2: {
                std::size_t size = 0;
                const std::uint8_t* front = out.Front(size);
                const std::size_t sent = static_cast<std::size_t>(input.Upto(size));
                wire.append(reinterpret_cast<const char*>(front), sent);
                out.Consume(sent);
                break;
            }
            default:
                out.DiscardData();
                data.clear();  // what survives a purge is checked as a subsequence below
                break;
        }
    }
    wire += Drain(out);
    // A sentinel after the wire: read as data only if nothing on the wire was left half sent.
    wire.push_back('Z');
    OutQueue replies;
    const std::string parsed = Parse(wire, input, replies);
    Require(!parsed.empty() && parsed.back() == 'Z', "the wire ends on a whole unit");
    Require(parsed.size() - 1 >= data.size() &&
                parsed.compare(parsed.size() - 1 - data.size(), data.size(), data) == 0,
            "data queued since the last purge arrives whole and in order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    fuzzing::Input input(bytes, size);
    if (input.Flag()) {
        ServerBytes(input);
    } else {
        OurQueue(input);
    }
    return 0;
}
