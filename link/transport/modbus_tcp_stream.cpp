/*
 * Carries MODBUS RTU requests over a MODBUS TCP connection and turns the answers back into RTU
 * bytes. Requests built by write wait in unsent_ until the connection takes them; arriving bytes
 * gather in received_, from which takeAnswers moves the awaited answer to replies_ for read to
 * hand out. The two directions meet in awaited_, which write sets to its latest request and a
 * matching answer clears. Opening and closing both empty this state, so nothing passes from one
 * connection to the next.
 */
#include "modbus_tcp_stream.h"

#include "mbap.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <poll.h>

namespace qv::transport {
namespace {

// One receive: two whole answers of the longest kind, so that an answer is never read in more
// pieces than the network cut it into, and what one call holds stays small.
constexpr std::size_t kReceiveChunk = 2 * (mbap::kHeaderLength + mbap::kMaxPdu);

} // namespace

bool ModbusTcpStream::open(const std::string& where, const transport::LineFormat& format) {
    reset();
    format_.reset(format);
    return connection_.connect(where, Scheme::ModbusTcp, openInterrupt());
}

// lastTransaction_ is not set back, so numbering goes on across a reopen.
void ModbusTcpStream::reset() {
    awaited_.reset();
    unsent_.clear();
    received_.clear();
    replies_.clear();
    dropped_ = 0;
    notCarried_ = 0;
}

Result ModbusTcpStream::close() {
    reset();
    return connection_.close();
}

Result ModbusTcpStream::sendUnsent() {
    while (!unsent_.empty()) {
        const Result sent = connection_.send(unsent_);
        if (sent.status != Status::Done) {
            return sent;
        }
        // Only the bytes taken are removed; if the next send cannot go on, the rest stays queued
        // in order.
        unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<std::ptrdiff_t>(sent.bytes));
    }
    return {};
}

Result ModbusTcpStream::write(std::span<const std::uint8_t> bytes) {
    if (!connection_.isOpen()) {
        return {Status::Failed, 0, EBADF};
    }
    // Requests go out whole and in order: while an earlier one waits for room, this one waits
    // with it, and the caller waits for room as on any line.
    const Result earlier = sendUnsent();
    // Nothing of the new bytes has been queued yet, so the caller can offer them all again.
    if (earlier.status != Status::Done) {
        return earlier;
    }
    if (!unsent_.empty()) {
        return {Status::NotNow, 0, 0};
    }
    const mbap::RtuRequests requests = mbap::SplitRtuRequests(bytes);
    for (const std::span<const std::uint8_t> frame : requests.frames) {
        ++lastTransaction_;
        const std::vector<std::uint8_t> request = mbap::FromRtu(frame, lastTransaction_);
        unsent_.insert(unsent_.end(), request.begin(), request.end());
        // Each frame replaces the one before: after a write of several, only the answer to the
        // last is kept. The frame's first byte is the unit its answer must carry.
        awaited_ = Awaited{lastTransaction_, frame[0]};
    }
    // Bytes the split did not take are counted here but still reported as written: 10 bytes with 8
    // taken add 2.
    notCarried_ += bytes.size() - requests.taken;
    const Result sent = sendUnsent();
    // NotNow is no failure here: the requests are already in unsent_, and having the caller repeat
    // them would send them twice.
    if (sent.status == Status::Lost || sent.status == Status::Failed) {
        return sent;
    }
    return {Status::Done, bytes.size(), 0};
}

// Takes each whole answer off the front of received_. With keep false even the awaited one is
// dropped and counted.
void ModbusTcpStream::takeAnswers(bool keep) {
    std::size_t at = 0;
    for (;;) {
        const std::span<const std::uint8_t> rest = std::span(received_).subspan(at);
        const std::optional<mbap::Header> header = mbap::ReadHeader(rest);
        if (!header) {
            break;
        }
        if (mbap::CheckHeader(*header) != mbap::HeaderFault::None) {
            // Where the next answer begins cannot be told any more: what came goes with it.
            ++dropped_;
            received_.clear();
            return;
        }
        const std::size_t whole = mbap::kHeaderLength + header->pduLength();
        // An answer of 12 bytes of which 9 have come stays in received_ until a later receive
        // completes it.
        if (rest.size() < whole) {
            break;
        }
        // Both numbers must match, so a late answer to an earlier request is not taken for this
        // one.
        const bool awaited = keep && awaited_ && header->transaction == awaited_->transaction &&
                             header->unit == awaited_->unit;
        if (awaited) {
            replies_ =
                mbap::ToRtu(header->unit, rest.subspan(mbap::kHeaderLength, header->pduLength()));
            awaited_.reset();
        } else {
            ++dropped_;
        }
        at += whole;
    }
    // Erased once after the loop, because rest is a view into received_.
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(at));
}

Result ModbusTcpStream::read(std::span<std::uint8_t> into) {
    if (replies_.empty()) {
        std::array<std::uint8_t, kReceiveChunk> chunk{};
        const Result got = connection_.receive(chunk);
        if (got.status != Status::Done) {
            return got;
        }
        received_.insert(received_.end(), chunk.begin(),
                         chunk.begin() + static_cast<std::ptrdiff_t>(got.bytes));
        takeAnswers(true);
        // Bytes came but did not complete the awaited answer, so the caller is told to wait rather
        // than given a Done of 0 bytes.
        if (replies_.empty()) {
            return {Status::NotNow, 0, 0};
        }
    }
    const std::size_t count = std::min(into.size(), replies_.size());
    std::copy_n(replies_.begin(), count, into.begin());
    // What did not fit stays for the next call: a reply of 9 bytes read 4 at a time comes as 4, 4
    // and 1.
    replies_.erase(replies_.begin(), replies_.begin() + static_cast<std::ptrdiff_t>(count));
    return {Status::Done, count, 0};
}

Result ModbusTcpStream::setFormat(const transport::LineFormat& format) {
    return format_.set(format, connection_.hostPort());
}

std::optional<transport::LineFormat> ModbusTcpStream::format() const {
    if (!connection_.isOpen()) {
        return std::nullopt;
    }
    return format_.get();
}

Result ModbusTcpStream::drain() {
    while (!unsent_.empty()) {
        pollfd p{connection_.fd(), POLLOUT, 0};
        // The margin applies to each wait anew, so a slow drain may last longer as long as room
        // keeps coming.
        const int ready = ::poll(&p, 1, PollMilliseconds(kSentMargin));
        if (ready < 0) {
            // After a signal unsent_ is untouched, so drain can simply be called again.
            return errno == EINTR ? Result{Status::NotNow, 0, 0} : Result{Status::Failed, 0, errno};
        }
        if (ready == 0) {
            return {Status::Failed, 0, ETIMEDOUT};
        }
        const Result sent = sendUnsent();
        if (sent.status == Status::Lost || sent.status == Status::Failed) {
            return sent;
        }
    }
    // Once the gateway has the request, when it leaves on its bus is the gateway's to tell.
    return connection_.waitSent(format_.get().baud);
}

// Arriving bytes still pass through takeAnswers, so that an answer cut in the middle keeps its
// beginning in received_ and the next header is found where it starts.
Result ModbusTcpStream::discardInput() {
    replies_.clear();
    const Result got =
        connection_.receiveNow(kDiscardBound, [this](std::span<const std::uint8_t> piece) {
            received_.insert(received_.end(), piece.begin(), piece.end());
            takeAnswers(false);
        });
    return got;
}

} // namespace qv::transport
