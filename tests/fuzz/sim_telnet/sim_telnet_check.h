#pragma once

// What a client sends to the simulator's RFC 2217 line, under fuzzing: any bytes, in pieces as
// recv() hands them over (floods of one byte among them, to reach past libtelnet's 16 KiB
// subnegotiation buffer), into ComPortServer::receive, with the line's bytes sent back to the
// client between. Checked against a reading of the Telnet stream written apart from libtelnet
// (tests/fuzz/telnet/telnet_reader.h):
//   - the line's bytes taken from a piece are never more than the piece, and are exactly the
//     data bytes it carries (less those before a PURGE-DATA of the transmit buffer in it); a
//     subnegotiation's bytes never become line data, however long it is;
//   - a piece that breaks the stream (IAC and neither SE nor IAC inside a subnegotiation) ends
//     the session, keeping at most the line's bytes before the break; after the end nothing is
//     fed (the simulator drops the client);
//   - each PURGE-DATA of the receive buffer throws away the line's waiting bytes once, and each
//     FLOWCONTROL-SUSPEND and -RESUME holds them back or lets them go, in order;
//   - the line's format stays one the line can run at, and every answer the server sends names
//     a setting in the option's table;
//   - what the server sends is what libtelnet makes of the line's bytes sent (0xFF doubled,
//     nothing lost) among well-formed commands, and is bounded by what the client sent.

#include "com_port_option.h"
#include "com_port_server.h"
#include "line_setup.h"
#include "telnet_reader.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qv::fuzz::sim_telnet {

using Problems = std::vector<std::string>;
namespace rfc2217 = transport::rfc2217;

// The layout of one fuzz input: operations, each a byte c with k = c >> 2:
//   c & 3 = 0 to 2  the next k + 1 bytes are one piece from the client
//   c & 3 = 3       k < 32: the next byte, (k + 1) * 1024 times, is one piece (a flood);
//                   k >= 32: the server sends the next k - 31 bytes of the line to the client
inline constexpr std::size_t kFloodUnit = 1024;
// What one input may feed in all, so that an execution stays short.
inline constexpr std::size_t kMostFed = 256 * 1024;

class Run {
public:
    explicit Run(std::span<const std::uint8_t> input)
        : server_(std::make_unique<sim::ComPortServer>(
              format_,
              [this](std::span<const std::uint8_t> bytes) {
                  toClient_.insert(toClient_.end(), bytes.begin(), bytes.end());
              },
              [](const std::string&) {}, receiveBuffer())) {
        std::size_t i = 0;
        while (i < input.size() && open_ && fed_ < kMostFed) {
            const std::uint8_t c = input[i++];
            const unsigned k = c >> 2;
            if ((c & 3) != 3) {
                const std::size_t n = std::min<std::size_t>(k + 1, input.size() - i);
                feed(input.subspan(i, n));
                i += n;
            } else if (k < 32) {
                if (i < input.size()) {
                    feed(std::vector<std::uint8_t>((k + 1) * kFloodUnit, input[i++]));
                }
            } else {
                const std::size_t n = std::min<std::size_t>(k - 31, input.size() - i);
                const std::span<const std::uint8_t> line = input.subspan(i, n);
                server_->send(line);
                lineSent_.insert(lineSent_.end(), line.begin(), line.end());
                i += n;
            }
        }
        checkToClient();
    }

    const Problems& problems() const { return problems_; }

private:
    // The line's bytes waiting for the client, as far as the client can reach them: purges and
    // holds are counted.
    sim::ComPortServer::ReceiveBuffer receiveBuffer() {
        return {[this] {
                    ++receivePurges_;
                    return std::size_t{0};
                },
                [this](bool hold) { holds_.push_back(hold); }};
    }

    void feed(std::span<const std::uint8_t> piece) {
        fed_ += piece.size();
        const bool wasLost = reader_.lost();
        std::vector<std::uint8_t> want;
        // What the line's bytes were before each purge of the transmit buffer: a session that
        // ends in the piece gave the line's bytes as they stood at the fault.
        std::vector<std::vector<std::uint8_t>> purged;
        std::size_t wantPurges = 0;
        std::vector<bool> wantHolds;
        reader_.read(
            piece, [&want](std::uint8_t b) { want.push_back(b); },
            [&](const telnet::Subnegotiation& sub) {
                // The option's numbers as RFC 2217 lists them: COM-PORT-OPTION 44;
                // FLOWCONTROL-SUSPEND 8 and -RESUME 9, without a value; PURGE-DATA 12 with 1
                // (the receive buffer), 2 (the transmit buffer: the client's bytes of this piece
                // so far) or 3 (both).
                if (sub.option != 44 || sub.head.empty()) {
                    return;
                }
                if (sub.size == 1 && (sub.head[0] == 8 || sub.head[0] == 9)) {
                    wantHolds.push_back(sub.head[0] == 8);
                }
                if (sub.size != 2 || sub.head[0] != 12) {
                    return;
                }
                if (sub.head[1] == 1 || sub.head[1] == 3) {
                    ++wantPurges;
                }
                if (sub.head[1] == 2 || sub.head[1] == 3) {
                    purged.push_back(std::exchange(want, {}));
                }
            });
        const std::size_t purgesBefore = receivePurges_;
        holds_.clear();
        std::vector<std::uint8_t> data;
        open_ = server_->receive(piece, data);
        const std::string what =
            "piece " + std::to_string(pieces_++) + " (" + std::to_string(piece.size()) + " bytes)";
        if (data.size() > piece.size()) {
            problems_.push_back(what + " gave " + std::to_string(data.size()) +
                                " bytes of line data");
        }
        if (!wasLost) {
            purged.push_back(want);
            const bool prefix =
                std::any_of(purged.begin(), purged.end(), [&data](const auto& stood) {
                    return data.size() <= stood.size() &&
                           std::equal(data.begin(), data.end(), stood.begin());
                });
            if (reader_.lost() && open_) {
                problems_.push_back(what + " broke the Telnet stream inside a subnegotiation, "
                                           "and the session goes on");
            } else if (open_ && data != want) {
                problems_.push_back(what + " gave " + std::to_string(data.size()) +
                                    " bytes of line data where it carries " +
                                    std::to_string(want.size()));
            } else if (!prefix && !open_) {
                problems_.push_back(what + " ended the session, yet gave line data it does "
                                           "not carry before the fault");
            }
            if (open_ && !reader_.lost() && receivePurges_ - purgesBefore != wantPurges) {
                problems_.push_back(what + " asked for " + std::to_string(wantPurges) +
                                    " purges of the receive buffer, and got " +
                                    std::to_string(receivePurges_ - purgesBefore));
            }
            if (open_ && !reader_.lost() && holds_ != wantHolds) {
                problems_.push_back(what + " suspended and resumed the flow " +
                                    std::to_string(wantHolds.size()) + " times, and the line's " +
                                    "data was held or let go " + std::to_string(holds_.size()) +
                                    " times, or in another order");
            }
        }
        if (!tty::IsSupportedBaud(format_.baud) || format_.dataBits < 5 || format_.dataBits > 8 ||
            (format_.stopBits != 1 && format_.stopBits != 2)) {
            problems_.push_back(what + " left the line at " + std::to_string(format_.baud) +
                                " baud, " + std::to_string(format_.dataBits) + " bits, " +
                                std::to_string(format_.stopBits) + " stop bits");
        }
    }

    void checkToClient() {
        telnet::TelnetReader reader;
        std::vector<std::uint8_t> data;
        reader.read(
            toClient_, [&data](std::uint8_t b) { data.push_back(b); },
            [this](const telnet::Subnegotiation& sub) { checkAnswer(sub); });
        if (reader.lost() || reader.openSubSize() != 0) {
            problems_.push_back("the server sent a broken Telnet stream");
        }
        if (data != lineSent_) {
            problems_.push_back("the server sent " + std::to_string(data.size()) +
                                " bytes of line data where " + std::to_string(lineSent_.size()) +
                                " were sent");
        }
        if (toClient_.size() > 4 * fed_ + 2 * lineSent_.size() + 64) {
            problems_.push_back("the server sent " + std::to_string(toClient_.size()) +
                                " bytes for " + std::to_string(fed_) + " from the client");
        }
    }

    // An answer names a setting in the option's table: a rate the line runs at, 5 to 8 bits,
    // parity 1 to 5, stop size 1 or 2.
    void checkAnswer(const telnet::Subnegotiation& sub) {
        if (sub.option != rfc2217::kComPortOption || sub.head.empty()) {
            return;
        }
        const int code = sub.head[0] - rfc2217::kServerOffset;
        const auto value = [&sub](std::size_t size) -> std::uint32_t {
            std::uint32_t v = 0;
            for (std::size_t j = 1; j <= size && j < sub.head.size(); ++j) {
                v = (v << 8) | sub.head[j];
            }
            return v;
        };
        bool good = true;
        switch (code) {
        case 1:
            good = sub.size == 5 && value(4) <= 0x7FFFFFFF &&
                   tty::IsSupportedBaud(static_cast<int>(value(4)));
            break;
        case 2:
            good = sub.size == 2 && value(1) >= 5 && value(1) <= 8;
            break;
        case 3:
            good = sub.size == 2 && value(1) >= 1 && value(1) <= 5;
            break;
        case 4:
            good = sub.size == 2 && value(1) >= 1 && value(1) <= 2;
            break;
        default:
            break;
        }
        if (!good) {
            problems_.push_back("the server answered command " + std::to_string(code) +
                                " with a value outside the option's table");
        }
    }

    transport::LineFormat format_;
    std::vector<std::uint8_t> toClient_;
    std::size_t receivePurges_ = 0;
    std::vector<bool> holds_; // in the piece being taken: true held, false let go
    std::unique_ptr<sim::ComPortServer> server_;
    telnet::TelnetReader reader_;
    std::vector<std::uint8_t> lineSent_;
    std::size_t fed_ = 0;
    std::size_t pieces_ = 0;
    bool open_ = true;
    Problems problems_;
};

inline Problems Check(std::span<const std::uint8_t> input) {
    return Run(input).problems();
}

} // namespace qv::fuzz::sim_telnet
