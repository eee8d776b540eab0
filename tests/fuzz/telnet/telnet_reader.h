#pragma once

// What a Telnet stream carries, read the way RFC 854 and 855 define it, written apart from
// libtelnet so that the fuzz targets of both ends of the tool's RFC 2217 line (tests/fuzz/
// sim_telnet, tests/fuzz/rfc2217_client) can say which bytes are the line's and which belong to
// commands: IAC IAC is a data byte 0xFF; IAC WILL, WONT, DO, DONT take one option byte; IAC SB
// takes an option byte and everything up to IAC SE, with IAC IAC inside it a 0xFF of the
// subnegotiation; IAC and any other byte is a command. A subnegotiation's bytes are never data,
// however long it runs. An IAC inside a subnegotiation followed by anything but SE or IAC breaks
// the stream: what follows it has no defined reading, and the reader says so (lost()).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::fuzz::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;

// One subnegotiation: its option, its first bytes (enough for any COM-PORT-OPTION payload) and
// its whole length.
struct Subnegotiation {
    std::uint8_t option = 0;
    std::vector<std::uint8_t> head;
    std::size_t size = 0;
};

class TelnetReader {
public:
    static constexpr std::size_t kHeadBytes = 16;

    // Reads bytes on from where the last call left off; `onData` gets each data byte, `onSub`
    // each finished subnegotiation and `onNegotiation` each WILL, WONT, DO or DONT with its
    // option, in stream order. Nothing more is read once the stream broke.
    template <typename OnData, typename OnSub>
    void read(std::span<const std::uint8_t> bytes, OnData&& onData, OnSub&& onSub) {
        read(bytes, onData, onSub, [](std::uint8_t, std::uint8_t) {});
    }
    template <typename OnData, typename OnSub, typename OnNegotiation>
    void read(std::span<const std::uint8_t> bytes, OnData&& onData, OnSub&& onSub,
              OnNegotiation&& onNegotiation) {
        for (const std::uint8_t b : bytes) {
            switch (state_) {
            case State::Data:
                if (b == kIac) {
                    state_ = State::Iac;
                } else {
                    onData(b);
                }
                break;
            case State::Iac:
                if (b == kIac) {
                    onData(b);
                    state_ = State::Data;
                } else if (b >= kWill && b <= kDont) {
                    negotiation_ = b;
                    state_ = State::Negotiation;
                } else if (b == kSb) {
                    state_ = State::SubOption;
                } else {
                    state_ = State::Data; // a command of its own
                }
                break;
            case State::Negotiation:
                onNegotiation(negotiation_, b);
                state_ = State::Data;
                break;
            case State::SubOption:
                sub_ = {b, {}, 0};
                state_ = State::Sub;
                break;
            case State::Sub:
                if (b == kIac) {
                    state_ = State::SubIac;
                } else {
                    keep(b);
                }
                break;
            case State::SubIac:
                if (b == kSe) {
                    onSub(sub_);
                    state_ = State::Data;
                } else if (b == kIac) {
                    keep(b);
                    state_ = State::Sub;
                } else {
                    state_ = State::Lost;
                    return;
                }
                break;
            case State::Lost:
                return;
            }
        }
    }

    bool lost() const { return state_ == State::Lost; }
    // Inside a subnegotiation (its bytes so far), or 0.
    std::size_t openSubSize() const {
        return state_ == State::Sub || state_ == State::SubIac ? sub_.size : 0;
    }

private:
    enum class State { Data, Iac, Negotiation, SubOption, Sub, SubIac, Lost };

    void keep(std::uint8_t b) {
        if (sub_.head.size() < kHeadBytes) {
            sub_.head.push_back(b);
        }
        ++sub_.size;
    }

    State state_ = State::Data;
    std::uint8_t negotiation_ = 0;
    Subnegotiation sub_;
};

} // namespace qv::fuzz::telnet
