#include "bus_scanner.h"

#include "link_loan.h"
#include "probe_reply.h"
#include "requests.h"
#include "serial_link.h"

#include <span>

namespace qv {

namespace {

// The probe asks for one register: address, function, byte count, two data bytes, CRC.
constexpr std::uint8_t kProbeRegisters = 1;
// Address, function, byte count, eleven characters, CRC.
constexpr int kInfoReplyBytes = 16;

std::span<const std::uint8_t> Bytes(const QByteArray& a) {
    return {reinterpret_cast<const std::uint8_t*>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

} // namespace

BusScanner::BusScanner(frmMain& window, QObject* parent) : QObject(parent), window_(&window) {
    replyTimer_.setSingleShot(true);
    nextTimer_.setSingleShot(true);
    nextTimer_.setInterval(0);
    connect(&replyTimer_, &QTimer::timeout, this, &BusScanner::replyTimedOut);
    connect(&nextTimer_, &QTimer::timeout, this, &BusScanner::nextProbe);
}

// Gives the link back without a word: whoever listened may be going too.
BusScanner::~BusScanner() {
    for (const auto& c : linkConnections_) {
        disconnect(c);
    }
    loan_.reset();
}

std::chrono::milliseconds BusScanner::ReplyTimeout(std::size_t requestBytes, std::size_t replyBytes,
                                                   int baud, std::chrono::milliseconds turnaround) {
    // The timer starts as the request is handed to the line, so both frames count: the probe's
    // 9 + 7 bytes take 160 bits, 66.7 ms at 2400 baud and 8.3 ms at 19200; the information
    // request's 8 + 16 bytes 240 bits, 100 ms at 2400 baud.
    const auto wire = WireTime(requestBytes + replyBytes, baud);
    return std::chrono::ceil<std::chrono::milliseconds>(wire) + turnaround;
}

int BusScanner::currentRate() const {
    return rateIndex_ < plan_.rates.size() ? plan_.rates[rateIndex_] : 0;
}

bool BusScanner::start(const ScanPlan& plan) {
    if (running() || !window_ || plan.rates.empty() || plan.first > plan.last) {
        return false;
    }
    if (!window_->serialLink().PortOpen()) {
        emit failed(Message{tr("打开串口出错，请确定串口是否已被占用"),
                            QString::fromUtf8(frmMain::kTitle), QMessageBox::NoIcon});
        return false;
    }
    loan_ = window_->lendLink();
    if (!loan_) {
        return false;
    }
    plan_ = plan;
    stoppedCycle_ = loan_->stoppedCycle();
    rateIndex_ = 0;
    address_ = plan_.first;
    done_ = 0;
    garbled_ = 0;
    total_ = (plan_.last - plan_.first + 1) * static_cast<int>(plan_.rates.size());
    found_.clear();
    connectLink();
    emit progress(done_, total_);
    beginRate();
    return running();
}

void BusScanner::stop() {
    if (running()) {
        finish(false);
    }
}

// The link's signals meet their handlers here, for as long as the scan has the link.
void BusScanner::connectLink() {
    SerialLink& link = loan_->link();
    linkConnections_ = {
        connect(&link, &SerialLink::OnComm, this, &BusScanner::linkEvent),
        connect(&link, &SerialLink::deviceLost, this, &BusScanner::lineLost),
    };
}

void BusScanner::beginRate() {
    if (!loan_->setRate(currentRate())) {
        fail(Message{tr("串口已打开或被占用！"), tr("出错提示"), QMessageBox::Warning});
        return;
    }
    sendProbe();
}

void BusScanner::sendProbe() {
    phase_ = Phase::Poll;
    const Request request = PollRequest(static_cast<std::uint8_t>(address_), 3, 0, kProbeRegisters);
    send(request.frame, request.threshold);
}

void BusScanner::sendInfoRequest() {
    phase_ = Phase::Info;
    send(DeviceInfoRequest(static_cast<std::uint8_t>(address_)).frame, kInfoReplyBytes);
}

// One request with its reply armed: the receive event once the whole reply can be there, and
// the time limit for it.
void BusScanner::send(const std::vector<std::uint8_t>& frame, int replyBytes) {
    SerialLink& link = loan_->link();
    link.setRThreshold(0);
    link.setInBufferCount(0);
    link.setInputLen(0);
    link.setInputMode(1);
    received_.clear();
    expected_ = replyBytes;
    link.setRThreshold(replyBytes);
    const QByteArray bytes(reinterpret_cast<const char*>(frame.data()),
                           static_cast<qsizetype>(frame.size()));
    if (!link.Output(bytes)) {
        fail(Message{tr("打开串口出错，请确定串口是否已被占用"), QString::fromUtf8(frmMain::kTitle),
                     QMessageBox::NoIcon});
        return;
    }
    replyTimer_.start(ReplyTimeout(frame.size(), static_cast<std::size_t>(replyBytes),
                                   currentRate(), plan_.turnaround));
}

void BusScanner::linkEvent() {
    if (phase_ == Phase::Idle || loan_->link().CommEvent() != comm_event::kReceive) {
        return;
    }
    received_ += loan_->link().Input();
    if (received_.size() < expected_) {
        return;
    }
    const auto address = static_cast<std::uint8_t>(address_);
    if (phase_ == Phase::Poll) {
        if (IsGoodPollReply(Bytes(received_), address, kProbeRegisters)) {
            replyTimer_.stop();
            wind_ = FirstRegister(Bytes(received_));
            sendInfoRequest();
        }
        return;
    }
    if (const auto info = DeviceInfoText(Bytes(received_), address)) {
        replyTimer_.stop();
        found_.push_back(FoundSensor{address_, currentRate(), wind_, *info});
        emit sensorFound(found_.back());
        probeDone();
    }
}

void BusScanner::replyTimedOut() {
    if (phase_ == Phase::Poll) {
        // Anything at all, even too short to reach the receive threshold, was no good reply.
        if (!received_.isEmpty() || loan_->link().InBufferCount() > 0) {
            ++garbled_;
        }
    } else if (phase_ == Phase::Info) {
        // The sensor answered the poll properly; without its information it is still there.
        found_.push_back(FoundSensor{address_, currentRate(), wind_, std::nullopt});
        emit sensorFound(found_.back());
    }
    probeDone();
}

// The next probe goes out from the event loop, not from inside the link's event being
// delivered: a change of rate closes and reopens the port.
void BusScanner::probeDone() {
    phase_ = Phase::Idle;
    ++done_;
    emit progress(done_, total_);
    nextTimer_.start();
}

void BusScanner::nextProbe() {
    if (!running()) {
        return;
    }
    if (address_ < plan_.last) {
        ++address_;
        sendProbe();
        return;
    }
    address_ = plan_.first;
    ++rateIndex_;
    if (rateIndex_ >= plan_.rates.size()) {
        finish(true);
        return;
    }
    beginRate();
}

void BusScanner::lineLost() {
    fail(Message{tr("打开串口出错，请确定串口是否已被占用"), QString::fromUtf8(frmMain::kTitle),
                 QMessageBox::NoIcon});
}

void BusScanner::fail(const Message& message) {
    finish(false, message);
}

// Gives the link back and says how the scan ended; one message at most, the first failure's.
void BusScanner::finish(bool completed, std::optional<Message> failure) {
    replyTimer_.stop();
    nextTimer_.stop();
    phase_ = Phase::Idle;
    for (const auto& c : linkConnections_) {
        disconnect(c);
    }
    linkConnections_.clear();
    const bool returned = loan_->giveBack();
    loan_.reset();
    if (!returned && !failure) {
        failure = Message{tr("串口已打开或被占用！"), tr("出错提示"), QMessageBox::Warning};
    }
    emit finished(completed);
    if (failure) {
        emit failed(*failure);
    }
}

} // namespace qv
