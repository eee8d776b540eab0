#include "bus_scanner.h"

#include "frm_main.h"
#include "link_loan.h"
#include "requests.h"
#include "serial_link.h"

#include <algorithm>

namespace qv {

namespace {

std::span<const std::uint8_t> Bytes(const QByteArray& a) {
    return {reinterpret_cast<const std::uint8_t*>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

// A reply that settles its request at once; anything else is waited out to the time limit.
bool Settles(ReplyVerdict verdict) {
    return verdict == ReplyVerdict::Answered || verdict == ReplyVerdict::Exception;
}

Message PortMessage() {
    return Message{BusScanner::tr("打开串口出错，请确定串口是否已被占用"),
                   QString::fromUtf8(frmMain::kTitle), QMessageBox::NoIcon};
}

// Over raw TCP the rate is the server's own: a scan at several rates would probe every one of
// them at that one rate, and find each sensor once for every rate asked.
Message RateFixedMessage() {
    return Message{BusScanner::tr("经 tcp:// 连接时无法切换远端波特率：请只选一个波特率，或使用 "
                                  "rfc2217://，或在串口服务器上设置波特率。"),
                   QString::fromUtf8(frmMain::kTitle), QMessageBox::Warning};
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

int BusScanner::currentRate() const {
    return rateIndex_ < plan_.rates.size() ? plan_.rates[rateIndex_] : 0;
}

bool BusScanner::start(const ScanPlan& plan) {
    if (running() || !window_ || plan.rates.empty() || plan.first > plan.last) {
        return false;
    }
    const SerialLink& link = window_->serialLink();
    if (!link.PortOpen()) {
        emit failed(PortMessage());
        return false;
    }
    if (plan.rates.size() > 1 && !link.setsLineRate()) {
        emit failed(RateFixedMessage());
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
    askingAgain_ = false;
    lingered_ = false;
    lateAddresses_.clear();
    unanswered_.clear();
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
    // Replies at the old rate can no longer come, nor be read at the new one.
    unanswered_.clear();
    lingered_ = false;
    if (!loan_->setRate(currentRate())) {
        fail(Message{tr("串口已打开或被占用！"), tr("出错提示"), QMessageBox::Warning});
        return;
    }
    attempt_ = 1;
    sendProbe();
}

// The probe as a standard frame: the request's own eight bytes, without the window's trailing
// 0x00.
void BusScanner::sendProbe(Phase phase) {
    phase_ = phase;
    const Request probe = PollRequest(static_cast<std::uint8_t>(address_), scan::kProbeFunction,
                                      scan::kProbeStart, scan::kProbeCount);
    send(probe.shown());
}

void BusScanner::sendInfoRequest() {
    phase_ = Phase::Info;
    send(DeviceInfoRequest(static_cast<std::uint8_t>(address_)).shown());
}

// One request with its reply armed: a receive event for every byte that comes, and the time
// limit of the reply, counted from here, where the request is handed to the line.
std::chrono::milliseconds BusScanner::replyWait(std::size_t requestBytes,
                                                std::size_t replyBytes) const {
    const std::chrono::milliseconds allowance = plan_.allowance > std::chrono::milliseconds::zero()
                                                    ? plan_.allowance
                                                    : loan_->link().replyAllowance();
    return scan::ReplyWaitFromWrite(currentRate(), requestBytes, replyBytes) + allowance;
}

void BusScanner::sweepBeforeSend() {
    SerialLink& link = loan_->link();
    if (!unanswered_.empty() && link.InBufferCount() > 0) {
        received_ = link.Input();
        takeLate();
    }
}

bool BusScanner::takeLate() {
    bool any = false;
    while (!received_.isEmpty()) {
        const auto now = std::chrono::steady_clock::now();
        const std::optional<UnansweredRequests::Late> late =
            unanswered_.takeLate(Bytes(received_), now);
        if (!late) {
            break;
        }
        loan_->link().noteAnswered(now - late->request.handedOver, late->request.requestBytes,
                                   late->length);
        received_.remove(0, static_cast<qsizetype>(late->length));
        // A device already listed (a measurement's reply that came late) is not found twice.
        const auto isFound = [this, &late](const FoundSensor& f) {
            return f.address == late->request.want.address && f.baud == currentRate();
        };
        if (late->request.want.function == scan::kProbeFunction && late->request.want.address &&
            std::none_of(found_.begin(), found_.end(), isFound)) {
            lateAddresses_.push_back(*late->request.want.address);
        }
        any = true;
    }
    return any;
}

void BusScanner::send(std::span<const std::uint8_t> request) {
    SerialLink& link = loan_->link();
    sweepBeforeSend();
    link.setRThreshold(0);
    link.setInBufferCount(0);
    link.setInputLen(0);
    link.setInputMode(1);
    received_.clear();
    expected_ = ExpectedReplyTo(request);
    const std::size_t replyBytes = expected_ ? expected_->length : 0;
    link.setRThreshold(1);
    const QByteArray bytes(reinterpret_cast<const char*>(request.data()),
                           static_cast<qsizetype>(request.size()));
    if (!link.Output(bytes)) {
        fail(PortMessage());
        return;
    }
    handedOver_ = std::chrono::steady_clock::now();
    requestBytes_ = request.size();
    wait_ = replyWait(request.size(), replyBytes);
    replyTimer_.start(wait_);
}

// A good reply or an exception reply settles the request as soon as it is whole; anything
// else may still become one, or is waited out.
void BusScanner::linkEvent() {
    if (phase_ == Phase::Idle || loan_->link().CommEvent() != comm_event::kReceive) {
        return;
    }
    received_ += loan_->link().Input();
    if (phase_ == Phase::Linger) {
        if (takeLate()) {
            replyTimer_.stop();
            phase_ = Phase::Idle;
            lingered_ = false;
            nextTimer_.start();
        }
        received_.clear();
        return;
    }
    ReplyCheck check = JudgeReply(Bytes(received_), *expected_);
    // What is not this request's reply may begin with a late reply to an earlier probe; this
    // request's own may then be late as well, and is given the allowance that reply raised.
    if (!Settles(check.verdict) && !unanswered_.empty() && takeLate()) {
        const std::size_t replyBytes = expected_ ? expected_->length : 0;
        wait_ = std::max(wait_, replyWait(requestBytes_, replyBytes));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            handedOver_ + wait_ - std::chrono::steady_clock::now());
        replyTimer_.start(std::max(left, std::chrono::milliseconds{0}));
        check = JudgeReply(Bytes(received_), *expected_);
    }
    if (Settles(check.verdict)) {
        replyTimer_.stop();
        // A reply to a request asked again may answer the first asking: its time says nothing
        // certain of the network.
        if (attempt_ == 1) {
            loan_->link().noteAnswered(std::chrono::steady_clock::now() - handedOver_,
                                       requestBytes_, received_.size());
        }
        judge(check);
    }
}

void BusScanner::replyTimedOut() {
    if (phase_ == Phase::Idle) {
        return;
    }
    if (phase_ == Phase::Linger) {
        phase_ = Phase::Idle;
        nextTimer_.start();
        return;
    }
    SerialLink& link = loan_->link();
    // Bytes too few to have raised a receive event yet count as well: they are no good reply.
    if (link.InBufferCount() > 0) {
        received_ += link.Input();
    }
    if (received_.isEmpty() && expected_) {
        unanswered_.remember({*expected_, requestBytes_, currentRate(), handedOver_});
    }
    judge(JudgeReply(Bytes(received_), *expected_));
}

// At the end of a rate, the replies still on their way to silent probes get one allowance more
// before the rate changes under them.
void BusScanner::waitForLateReplies() {
    lingered_ = true;
    phase_ = Phase::Linger;
    received_.clear();
    replyTimer_.start(transport::LateReplyWait(loan_->link().roundTrip()));
}

void BusScanner::judge(const ReplyCheck& check) {
    switch (phase_) {
    case Phase::Poll:
        probeJudged(check);
        return;
    case Phase::Info:
        infoJudged(check);
        return;
    case Phase::Measure:
        measureJudged(check);
        return;
    case Phase::Idle:
    case Phase::Linger:
        return;
    }
}

void BusScanner::probeJudged(const ReplyCheck& check) {
    switch (scan::Classify(check.verdict, attempt_)) {
    case scan::ProbeOutcome::Device:
        wind_ = FirstRegister(Bytes(received_));
        exception_.reset();
        attempt_ = 1;
        sendInfoRequest();
        return;
    case scan::ProbeOutcome::ExceptionDevice:
        wind_ = 0;
        exception_ = check.exceptionCode;
        attempt_ = 1;
        sendInfoRequest();
        return;
    case scan::ProbeOutcome::AskAgain:
        ++attempt_;
        sendProbe();
        return;
    case scan::ProbeOutcome::Garbled:
        ++garbled_;
        break;
    case scan::ProbeOutcome::Nobody:
        break;
    }
    probeDone();
}

// The device is there whatever its information request gets; it is listed without it then.
void BusScanner::infoJudged(const ReplyCheck& check) {
    switch (scan::Classify(check.verdict, attempt_)) {
    case scan::ProbeOutcome::Device:
        addFound(DeviceInfoText(Bytes(received_)));
        break;
    case scan::ProbeOutcome::AskAgain:
        ++attempt_;
        sendInfoRequest();
        return;
    case scan::ProbeOutcome::ExceptionDevice:
    case scan::ProbeOutcome::Garbled:
    case scan::ProbeOutcome::Nobody:
        addFound(std::nullopt);
        break;
    }
    measured_ = 0;
    measureNetwork();
}

// Each answer measures the network: every silent address after it is then waited for as long
// as the network needs, not the cautious allowance of a first measurement.
void BusScanner::measureNetwork() {
    if (measured_ >= transport::kSamplesForAScan ||
        !transport::WantsSamples(loan_->link().roundTrip())) {
        probeDone();
        return;
    }
    ++measured_;
    attempt_ = 1;
    sendProbe(Phase::Measure);
}

void BusScanner::measureJudged(const ReplyCheck& check) {
    if (check.verdict == ReplyVerdict::Answered) {
        measureNetwork();
        return;
    }
    probeDone();
}

void BusScanner::addFound(std::optional<std::string> info) {
    found_.push_back(FoundSensor{address_, currentRate(), wind_, std::move(info), exception_});
    emit sensorFound(found_.back());
}

// The next probe goes out from the event loop, not from inside the link's event being
// delivered: a change of rate closes and reopens the port.
void BusScanner::probeDone() {
    phase_ = Phase::Idle;
    if (!askingAgain_) {
        ++done_;
        emit progress(done_, total_);
    }
    nextTimer_.start();
}

void BusScanner::nextProbe() {
    if (!running()) {
        return;
    }
    attempt_ = 1;
    // An address whose probe was answered late is asked again first, with the allowance its
    // reply raised; then the scan goes on where it was.
    if (!lateAddresses_.empty()) {
        if (!askingAgain_) {
            resumeAfter_ = address_;
            askingAgain_ = true;
        }
        address_ = lateAddresses_.front();
        lateAddresses_.erase(lateAddresses_.begin());
        lingered_ = false;
        sendProbe();
        return;
    }
    if (askingAgain_) {
        askingAgain_ = false;
        address_ = resumeAfter_;
    }
    if (address_ < plan_.last) {
        ++address_;
        sendProbe();
        return;
    }
    // Only a line on the network has replies still on their way.
    if (!unanswered_.empty() && !lingered_ && loan_->link().roundTrip() != nullptr) {
        waitForLateReplies();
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
    fail(PortMessage());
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
