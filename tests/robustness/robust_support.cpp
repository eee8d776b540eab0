/*
 * Plays the sensor at the far end of a pseudo-terminal and checks a running poll cycle from the
 * window's side. Arriving bytes are gathered until a whole poll is there, and the answer is built
 * by the same helper that tests call directly. Separately, the watch compares the window's labels
 * with its own counts on each signal and collects broken rules as text instead of failing at once.
 * Both run in slots, so they need a turning event loop.
 */
#include "robust_support.h"

#include "crc16.h"
#include "hex_text.h"
#include "reply_decoder.h"
#include "requests.h"

#include <QLabel>
#include <QLineEdit>

#include <sys/resource.h>

#include <span>

namespace qv::test {

namespace {

constexpr std::size_t kPollOnWire = 9; // the eight-byte request and the trailing zero

QString Hex(std::span<const std::uint8_t> bytes) {
    return QString::fromStdString(ReplyDump(bytes));
}

// A view, not a copy: the array must outlive the span.
std::span<const std::uint8_t> Span(const QByteArray& a) {
    return {reinterpret_cast<const std::uint8_t*>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

} // namespace

double CpuSeconds() {
    // Zeroed first, so a failed call yields 0 instead of garbage.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

Bytes PollReply(std::uint8_t station, const std::vector<std::uint16_t>& registers) {
    // The count is one byte, so at most 127 registers (254 bytes) fit.
    Bytes reply{station, 0x03, static_cast<std::uint8_t>(2 * registers.size())};
    for (const std::uint16_t r : registers) {
        reply.push_back(static_cast<std::uint8_t>(r >> 8));
        reply.push_back(static_cast<std::uint8_t>(r & 0xFF));
    }
    // The second argument is the index of the last byte covered, not a length: with one register
    // the reply holds 5 bytes here and 4 is passed.
    const Crc16Bytes crc = Crc16(reply, reply.size() - 1);
    reply.push_back(crc.HiByte);
    reply.push_back(crc.LoByte);
    return reply;
}

PlayedSensor::PlayedSensor(Pty& pty, std::uint16_t firstWind)
    : pty_(pty),
      notifier_(std::make_unique<QSocketNotifier>(pty.masterFd(), QSocketNotifier::Read)),
      nextWind_(firstWind) {
    connect(notifier_.get(), &QSocketNotifier::activated, this, &PlayedSensor::onReadable);
}

PlayedSensor::~PlayedSensor() = default;

void PlayedSensor::stop() {
    notifier_.reset();
}

// A read may end inside a poll or hold several, so fewer than nine bytes stay in pending_ for the
// next call.
void PlayedSensor::onReadable() {
    const Bytes more = pty_.read(4096, std::chrono::milliseconds(0));
    pending_.insert(pending_.end(), more.begin(), more.end());
    while (pending_.size() >= kPollOnWire) {
        const std::span<const std::uint8_t> request(pending_.data(), 8);
        const Crc16Bytes crc = Crc16(request, 5);
        const bool poll = request[1] == 0x03 && request[6] == crc.HiByte &&
                          request[7] == crc.LoByte && pending_[8] == 0x00;
        // Dropping only the front byte finds the frame again: with one stray byte before a poll,
        // the second pass matches all nine.
        if (!poll) {
            unexpected_.push_back(pending_.front());
            pending_.erase(pending_.begin());
            continue;
        }
        ++polls_;
        const std::size_t count = request[5];
        std::vector<std::uint16_t> registers(count, 0);
        if (count > 0) {
            registers[0] = nextWind_++;
        }
        // The request is a view into pending_, so the erase must come after its last use here.
        pty_.write(PollReply(request[0], registers));
        pending_.erase(pending_.begin(), pending_.begin() + kPollOnWire);
    }
}

CycleWatch::CycleWatch(frmMain& window)
    : window_(window), startMode_(window.recvMode()),
      startErrCount_(window.controls().lblErrCounter->text().toInt()),
      shownWind_(window.controls().txtValue[0]->text()) {
    connect(&window, &frmMain::requestWritten, this, &CycleWatch::onWritten);
    connect(&window, &frmMain::replyHandled, this, &CycleWatch::onHandled);
}

void CycleWatch::onWritten(const QByteArray& frame) {
    ++written_;
    const FrmMainUi& ui = window_.controls();
    const int received = ui.lblErrCounter->text().toInt();
    const int cycle = ui.lblCounter->text().toInt();
    // Equal counts are allowed; 4 received at cycle 3 is a breach.
    if (received > cycle) {
        breaches_ << QStringLiteral("poll %1 written with the receive count %2 ahead of the "
                                    "cycle count %3: %4")
                         .arg(written_)
                         .arg(received)
                         .arg(cycle)
                         .arg(Hex(Span(frame)));
    }
}

void CycleWatch::onHandled(const QByteArray& bytes) {
    ++events_;
    const FrmMainUi& ui = window_.controls();
    const int counted = ui.lblErrCounter->text().toInt();
    // The event is already counted above: starting from 1, the third must show 4.
    if (counted != startErrCount_ + events_) {
        breaches_ << QStringLiteral("event %1: lblErrCounter shows %2, expected %3")
                         .arg(events_)
                         .arg(counted)
                         .arg(startErrCount_ + events_);
    }
    // Events without bytes count towards the label but leave the wind check out.
    if (bytes.isEmpty()) {
        return;
    }
    ++receiveEvents_;
    QString expected = shownWind_;
    // Decoded as a poll's reply once a poll has gone out; before, in the mode the watch found.
    const std::int16_t mode = written_ > 0 ? recv_mode::kPoll : startMode_;
    for (const BoxUpdate& u :
         DecodeReply(mode, Span(bytes), ui.txtStartID->text().toStdString(), ".")) {
        // A later update of the same box overrides an earlier one.
        if (u.kind == BoxUpdate::Kind::Text && u.box == Box::Value && u.index == 0) {
            expected = QString::fromStdString(u.text);
        }
    }
    const QString shown = ui.txtValue[0]->text();
    if (shown != expected) {
        breaches_ << QStringLiteral("reply%1 shows %2 in txtValue(0), expected %3")
                         .arg(Hex(Span(bytes)), shown, expected);
    }
    if (shown != shownWind_) {
        ++windUpdates_;
    }
    // Taken over even after a breach, so one wrong value is not reported again by later replies
    // that leave the box alone.
    shownWind_ = shown;
}

} // namespace qv::test
