#include "bus_scanner.h"

#include "frm_main.h"
#include "link_loan.h"
#include "requests.h"
#include "sensor_facts.h"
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
    connect(&nextTimer_, &QTimer::timeout, this, &BusScanner::carryOut);
}

// Gives the link back without a word: whoever listened may be going too.
BusScanner::~BusScanner() {
    for (const auto& c : linkConnections_) {
        disconnect(c);
    }
    loan_.reset();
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
    garbled_ = 0;
    unanswered_.clear();
    found_.clear();
    walk_.emplace(
        scan::WalkPlan{plan_.first, plan_.last, plan_.rates},
        [this] { return loan_ && transport::WantsSamples(loan_->link().roundTrip()); },
        transport::kSamplesForAScan);
    connectLink();
    emit progress(probesDone(), probesTotal());
    carryOut();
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

void BusScanner::carryOut() {
    if (!running()) {
        return;
    }
    const scan::Step& step = walk_->step();
    switch (step.kind) {
    case scan::Step::Kind::Done:
        finish(true);
        return;
    case scan::Step::Kind::SetRate:
        setRate(step.baud);
        return;
    case scan::Step::Kind::Send:
        phase_ = Phase::Awaiting;
        send(step.request());
        return;
    case scan::Step::Kind::AwaitLate:
        // Only a line on the network has replies still on their way: they get one allowance
        // more before the rate changes under them.
        if (!unanswered_.empty() && loan_->link().roundTrip() != nullptr) {
            phase_ = Phase::Linger;
            received_.clear();
            replyTimer_.start(transport::LateReplyWait(loan_->link().roundTrip()));
            return;
        }
        walk_->lateWaitOver(false);
        nextTimer_.start();
        return;
    }
}

void BusScanner::setRate(int baud) {
    // Replies at the old rate can no longer come, nor be read at the new one.
    unanswered_.clear();
    if (!loan_->setRate(baud)) {
        fail(Message{tr("串口已打开或被占用！"), tr("出错提示"), QMessageBox::Warning});
        return;
    }
    walk_->rateSet();
    carryOut();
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

// A late reply to an earlier request is a round trip of the line, and the walk hears of it: a
// probe's names a device, whose address it asks again.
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
        walk_->lateReply(*late);
        any = true;
    }
    return any;
}

void BusScanner::send(std::span<const std::uint8_t> request) {
    SerialLink& link = loan_->link();
    sweepBeforeSend();
    link.setRThreshold(0);
    link.setInBufferCount(0);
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
            walk_->lateWaitOver(true);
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
        // certain of the network; nor does a gateway's own exception, which comes after its
        // wait for its bus.
        if (walk_->step().attempt == 1 && !IsGatewayException(check.exceptionCode)) {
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
        walk_->lateWaitOver(false);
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

// The walk takes the verdict; what it found is said, and its next step goes out from the event
// loop.
void BusScanner::judge(const ReplyCheck& check) {
    phase_ = Phase::Idle;
    const scan::Step step = walk_->step();
    if (step.purpose == scan::Purpose::Probe) {
        // What the device said to its probe, for when it is listed.
        wind_ = check.verdict == ReplyVerdict::Answered ? FirstRegister(Bytes(received_)) : 0;
        exception_ = check.verdict == ReplyVerdict::Exception
                         ? std::optional<std::uint8_t>(check.exceptionCode)
                         : std::nullopt;
    }
    const int doneBefore = probesDone();
    const scan::Finding finding = walk_->replied(check.verdict, check.exceptionCode);
    switch (finding.kind) {
    case scan::Finding::Kind::Nothing:
        break;
    case scan::Finding::Kind::Garbled:
        ++garbled_;
        break;
    case scan::Finding::Kind::Device: {
        // The device is there whatever its information request got; it is listed without it
        // then.
        std::optional<std::string> info;
        if (check.verdict == ReplyVerdict::Answered) {
            info = DeviceInfoText(Bytes(received_));
        }
        found_.push_back(
            FoundSensor{finding.address, finding.baud, wind_, std::move(info), exception_});
        emit sensorFound(found_.back());
        break;
    }
    }
    if (probesDone() != doneBefore) {
        emit progress(probesDone(), probesTotal());
    }
    nextTimer_.start();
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
