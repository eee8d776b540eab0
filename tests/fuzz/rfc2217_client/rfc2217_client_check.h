#pragma once

// What a serial server sends to the RFC 2217 client, under fuzzing: any bytes, in pieces as the
// socket hands them over (floods of one byte among them, to reach past libtelnet's 16 KiB
// subnegotiation buffer), into ClientSession::receive with room for all or only some of the
// line's bytes, while the client sends settings and line bytes and the socket takes what waits.
// Checked against a reading of the Telnet stream written apart from libtelnet
// (tests/fuzz/telnet/telnet_reader.h):
//   - the line's bytes a piece gives (put in the caller's buffer, or dropped beyond its room)
//     are never more than the piece, and are exactly the data bytes it carries, the first of
//     them in the buffer; a subnegotiation's bytes never become line data, however long;
//   - a piece that breaks the stream (IAC and neither SE nor IAC inside a subnegotiation) is a
//     fault, giving at most the line's bytes before the break; after a fault nothing is taken;
//   - the answer the session keeps for each framing setting is the server's last one since the
//     answers were forgotten, as the option's payload says it; an agreement is one the server
//     gave (DO COM-PORT-OPTION);
//   - what the client sends is a well-formed Telnet stream that carries the line's bytes given
//     to it (0xFF doubled, nothing lost) and each setting as the option's payload, its command
//     the option's own number; and what waits to be sent stays bounded whatever the server asks.

#include "com_port_option.h"
#include "rfc2217_client.h"
#include "telnet_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qv::fuzz::rfc2217_client {

using Problems = std::vector<std::string>;
namespace rfc2217 = transport::rfc2217;

// The layout of one fuzz input: operations, each a byte c with k = c >> 3 (0 to 31):
//   c & 7 = 0 to 2  the next k + 1 bytes are one piece from the server, with room for all
//   c & 7 = 3       the same with room for only (next byte) % 8 of the line's bytes
//   c & 7 = 4       the next byte, (k + 1) * 1024 times, is one piece (a flood)
//   c & 7 = 5       the client sends command k % 13 with the next four bytes as its value
//   c & 7 = 6       the client sends the next k + 1 bytes of the line
//   c & 7 = 7       k = 0: the answers are forgotten; else the socket takes k * 64 bytes
inline constexpr std::size_t kFloodUnit = 1024;
inline constexpr std::size_t kMostFed = 256 * 1024;

// The option's numbers as RFC 2217 lists them: the option, the offset of a server's answer,
// and the commands.
inline constexpr std::uint8_t kComPortOption = 44;
inline constexpr int kServerOffset = 100;
inline constexpr std::array<std::uint8_t, 13> kCommandNumbers = {0, 1, 2, 3,  4,  5, 6,
                                                                 7, 8, 9, 10, 11, 12};

class Run {
public:
    explicit Run(std::span<const std::uint8_t> input) {
        session_.start();
        std::size_t i = 0;
        while (i < input.size() && fed_ < kMostFed) {
            const std::uint8_t c = input[i++];
            const unsigned k = c >> 3;
            switch (c & 7) {
            case 0:
            case 1:
            case 2: {
                const std::size_t n = std::min<std::size_t>(k + 1, input.size() - i);
                take(input.subspan(i, n), n);
                i += n;
                break;
            }
            case 3: {
                const std::size_t room = i < input.size() ? input[i++] % 8 : 0;
                const std::size_t n = std::min<std::size_t>(k + 1, input.size() - i);
                take(input.subspan(i, n), room);
                i += n;
                break;
            }
            case 4:
                if (i < input.size()) {
                    const std::vector<std::uint8_t> flood((k + 1) * kFloodUnit, input[i++]);
                    take(flood, flood.size());
                }
                break;
            case 5: {
                std::uint32_t value = 0;
                for (int b = 0; b < 4 && i < input.size(); ++b) {
                    value = (value << 8) | input[i++];
                }
                const auto command = static_cast<rfc2217::Command>(k % 13);
                if (command != rfc2217::Command::SetBaudRate) {
                    value &= 0xFF;
                }
                session_.sendSetting({command, value});
                std::vector<std::uint8_t> payload{kCommandNumbers[k % 13]};
                if (command == rfc2217::Command::SetBaudRate) {
                    payload.insert(payload.end(), {static_cast<std::uint8_t>(value >> 24),
                                                   static_cast<std::uint8_t>(value >> 16),
                                                   static_cast<std::uint8_t>(value >> 8),
                                                   static_cast<std::uint8_t>(value)});
                } else {
                    payload.push_back(static_cast<std::uint8_t>(value));
                }
                settingsSent_.push_back(std::move(payload));
                ownBytes_ += 2 * 5 + 6;
                break;
            }
            case 6: {
                const std::size_t n = std::min<std::size_t>(k + 1, input.size() - i);
                const std::span<const std::uint8_t> line = input.subspan(i, n);
                session_.sendData(line);
                lineSent_.insert(lineSent_.end(), line.begin(), line.end());
                ownBytes_ += 2 * n;
                i += n;
                break;
            }
            default:
                if (k == 0) {
                    session_.forgetAnswers();
                    answers_.fill(std::nullopt);
                } else {
                    socketTakes(k * 64);
                }
                break;
            }
        }
        socketTakes(session_.toSend().size());
        checkSent();
    }

    const Problems& problems() const { return problems_; }

private:
    void socketTakes(std::size_t count) {
        const std::span<const std::uint8_t> waiting = session_.toSend();
        const std::size_t n = std::min(count, waiting.size());
        wire_.insert(wire_.end(), waiting.begin(),
                     waiting.begin() + static_cast<std::ptrdiff_t>(n));
        session_.sent(n);
    }

    void take(std::span<const std::uint8_t> piece, std::size_t room) {
        fed_ += piece.size();
        const std::string what =
            "piece " + std::to_string(pieces_++) + " (" + std::to_string(piece.size()) + " bytes)";
        const bool faultBefore = !session_.fault().empty();
        const bool lostBefore = reader_.lost();
        std::vector<std::uint8_t> want;
        std::array<std::optional<std::uint32_t>, 4> answers = answers_;
        bool asked = serverAskedToAgree_;
        reader_.read(
            piece, [&want](std::uint8_t b) { want.push_back(b); },
            [&answers](const telnet::Subnegotiation& sub) {
                if (sub.option != kComPortOption || sub.head.empty()) {
                    return;
                }
                const int code = sub.head[0] - kServerOffset;
                if (code == 1 && sub.size == 5) {
                    answers[0] = (std::uint32_t{sub.head[1]} << 24) |
                                 (std::uint32_t{sub.head[2]} << 16) |
                                 (std::uint32_t{sub.head[3]} << 8) | sub.head[4];
                } else if (code >= 2 && code <= 4 && sub.size == 2) {
                    answers[static_cast<std::size_t>(code - 1)] = sub.head[1];
                }
            },
            [&asked](std::uint8_t command, std::uint8_t option) {
                asked = asked || (command == telnet::kDo && option == kComPortOption);
            });

        std::vector<std::uint8_t> into(room);
        const rfc2217::ClientSession::Taken taken = session_.receive(piece, into);
        const bool fault = !session_.fault().empty();
        if (taken.data > room) {
            problems_.push_back(what + " put " + std::to_string(taken.data) +
                                " bytes in a buffer of " + std::to_string(room));
            return;
        }
        if (taken.data + taken.dropped > piece.size()) {
            problems_.push_back(what + " gave " + std::to_string(taken.data + taken.dropped) +
                                " bytes of line data");
        }
        if (faultBefore) {
            if (taken.data != 0 || taken.dropped != 0) {
                problems_.push_back(what + " gave line data after a fault");
            }
            return;
        }
        if (lostBefore) {
            return;
        }
        // The line's bytes as taken: the first in the buffer, the rest dropped and counted.
        const std::size_t given = taken.data + taken.dropped;
        const bool firstRight =
            taken.data <= want.size() &&
            std::equal(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(taken.data),
                       want.begin());
        if (reader_.lost() && !fault) {
            problems_.push_back(what + " broke the Telnet stream inside a subnegotiation, and "
                                       "the session goes on");
        } else if (!fault && (given != want.size() || !firstRight)) {
            problems_.push_back(what + " gave " + std::to_string(given) + " bytes of line data (" +
                                std::to_string(taken.data) + " in the buffer) where it carries " +
                                std::to_string(want.size()));
        } else if (fault && (given > want.size() || !firstRight)) {
            problems_.push_back(what + " ended in a fault (" + session_.fault() +
                                "), yet gave line data it does not carry before it");
        }
        if (!fault && !reader_.lost()) {
            answers_ = answers;
            serverAskedToAgree_ = asked;
            constexpr std::array<rfc2217::Command, 4> kFraming = {
                rfc2217::Command::SetBaudRate, rfc2217::Command::SetDataSize,
                rfc2217::Command::SetParity, rfc2217::Command::SetStopSize};
            for (std::size_t j = 0; j < kFraming.size(); ++j) {
                if (session_.answer(kFraming[j]) != answers_[j]) {
                    problems_.push_back(what + " left another answer to command " +
                                        std::to_string(j + 1) + " than the server's last");
                }
            }
            if (session_.agreed() && !serverAskedToAgree_) {
                problems_.push_back(what + " left the option agreed that the server never asked "
                                           "for");
            }
        }
        // What waits to be sent: the client's own bytes, and the server's answers up to the
        // bound, plus what the rest of the piece that crossed it asked for.
        if (session_.toSend().size() > rfc2217::kOutgoingBound + 3 * piece.size() + ownBytes_) {
            problems_.push_back(what + " left " + std::to_string(session_.toSend().size()) +
                                " bytes waiting to be sent");
        }
    }

    void checkSent() {
        telnet::TelnetReader reader;
        std::vector<std::uint8_t> data;
        std::vector<std::vector<std::uint8_t>> settings;
        reader.read(
            wire_, [&data](std::uint8_t b) { data.push_back(b); },
            [&settings](const telnet::Subnegotiation& sub) {
                if (sub.option == kComPortOption) {
                    settings.push_back(sub.head);
                }
            });
        if (reader.lost() || reader.openSubSize() != 0) {
            problems_.push_back("the client sent a broken Telnet stream");
        }
        if (data != lineSent_) {
            problems_.push_back("the client sent " + std::to_string(data.size()) +
                                " bytes of line data where it was given " +
                                std::to_string(lineSent_.size()));
        }
        if (settings != settingsSent_) {
            problems_.push_back("the client sent " + std::to_string(settings.size()) +
                                " settings, not the " + std::to_string(settingsSent_.size()) +
                                " it was given in the option's numbers");
        }
    }

    rfc2217::ClientSession session_;
    telnet::TelnetReader reader_;
    std::array<std::optional<std::uint32_t>, 4> answers_;
    bool serverAskedToAgree_ = false;
    std::vector<std::uint8_t> wire_;
    std::vector<std::uint8_t> lineSent_;
    std::vector<std::vector<std::uint8_t>> settingsSent_;
    std::size_t ownBytes_ = 0;
    std::size_t fed_ = 0;
    std::size_t pieces_ = 0;
    Problems problems_;
};

inline Problems Check(std::span<const std::uint8_t> input) {
    return Run(input).problems();
}

} // namespace qv::fuzz::rfc2217_client
