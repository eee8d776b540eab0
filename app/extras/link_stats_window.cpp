/*
 * Shows the link's totals as a column of labels that are rewritten from the statistics on each
 * refresh. The statistics belong to the caller and must outlive the window, which changes them
 * only to clear them. A timer drives the refresh while the window is shown and rests while it is
 * hidden; the clock and the network timing are asked anew each time.
 */
#include "link_stats_window.h"

#include "round_trip.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qv {
namespace {

constexpr std::chrono::milliseconds kRefresh{250};

// The caption of each field, in the order of LinkStatsWindow::Field.
constexpr const char* kCaptions[] = {
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "轮询请求"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "其他请求"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "应答"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "无应答"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "CRC错误"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "异常应答"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "地址不符"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "应答过短"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "最短响应(ms)"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "平均响应(ms)"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "95%响应(ms)"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "最长响应(ms)"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "最后正确应答"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "应答余量(ms)"),
    QT_TRANSLATE_NOOP("qv::LinkStatsWindow", "网络往返(ms)"),
};
// This catches a missing or surplus caption, but not two in the wrong order: a new field must take
// the same place in both lists.
static_assert(std::size(kCaptions) == static_cast<std::size_t>(LinkStatsWindow::Field::Count_));

// A dash stands for a time not yet measured, so that it cannot be read as 0 ms.
QString Ms(const std::optional<std::chrono::milliseconds>& ms) {
    return ms ? QString::number(ms->count()) : QStringLiteral("—");
}

} // namespace

LinkStatsWindow::LinkStatsWindow(LinkStatistics& statistics, LinkClock clock, TimingSource timing,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), statistics_(statistics), clock_(std::move(clock)),
      timing_(std::move(timing)) {
    // The order matters: the signals need the button and the timer that buildUi creates, and
    // refresh writes into its labels.
    buildUi();
    connectSignals();
    refresh();
}

LinkStatsWindow::~LinkStatsWindow() = default;

void LinkStatsWindow::buildUi() {
    setWindowTitle(tr("通讯统计"));
    auto* form = new QFormLayout;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        fields_[i] = new QLabel(this);
        fields_[i]->setMinimumWidth(160);
        fields_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The captions are only marked for translation in the table; tr looks them up here, when
        // the window is built.
        form->addRow(tr(kCaptions[i]), fields_[i]);
    }
    lblCodes = new QLabel(this);
    lblCodes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The loop has added one row per field in enum order, so a field's value is also its row.
    // Exceptions is 5, and the codes go in at row 6, directly beneath their total. Inserted before
    // the loop ended, they would shift this numbering.
    form->insertRow(static_cast<int>(Field::Exceptions) + 1, QString(), lblCodes);
    // Silence alone looks the same for a wrong address, a wrong rate, swapped wires and a sensor
    // without power: the steps that tell them apart.
    lblNoReply = new QLabel(tr("只有无应答：请用总线扫描（Ctrl+B）查找传感器的站号和波特率，"
                               "检查A、B线是否接反，以及传感器是否通电。"),
                            this);
    lblNoReply->setObjectName(QStringLiteral("lblNoReply"));
    lblNoReply->setWordWrap(true);
    lblNoReply->setVisible(false);
    cmdReset = new QPushButton(tr("清零"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lblNoReply);
    layout->addWidget(cmdReset, 0, Qt::AlignRight);
    // Only set up here; showEvent starts it.
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(kRefresh);
}

void LinkStatsWindow::connectSignals() {
    connect(cmdReset, &QPushButton::clicked, this, &LinkStatsWindow::resetClicked);
    connect(refreshTimer, &QTimer::timeout, this, &LinkStatsWindow::refresh);
}

void LinkStatsWindow::refresh() {
    const LinkStatistics& s = statistics_;
    auto put = [this](Field f, const QString& text) { field(f)->setText(text); };
    put(Field::Polls, QString::number(s.polls()));
    put(Field::OtherRequests, QString::number(s.otherRequests()));
    put(Field::Replies, QString::number(s.replies()));
    put(Field::Unanswered, QString::number(s.unanswered()));
    put(Field::WrongCrc, QString::number(s.wrongCrc()));
    put(Field::Exceptions, QString::number(s.exceptions()));
    put(Field::OtherAddress, QString::number(s.otherAddress()));
    put(Field::ShortReplies, QString::number(s.shortReplies()));
    put(Field::MinResponse, Ms(s.minResponse()));
    const auto mean = s.meanResponseMs();
    // One decimal is kept because a mean of whole milliseconds is seldom whole: times of 10 and 15
    // give 12.5.
    put(Field::MeanResponse, mean ? QString::number(*mean, 'f', 1) : QStringLiteral("—"));
    put(Field::Percentile95, Ms(s.percentile95()));
    put(Field::MaxResponse, Ms(s.maxResponse()));
    if (const auto last = s.lastCorrectReply()) {
        // The age is a difference of steady times, so setting the system's clock does not disturb
        // it. An age of 1500 ms is shown as 1.5 seconds.
        const auto age =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_().steady - *last);
        put(Field::LastCorrect,
            tr("%1 秒前").arg(static_cast<double>(age.count()) / 1000.0, 0, 'f', 1));
    } else {
        put(Field::LastCorrect, tr("无"));
    }
    // A line on the network: what a reply is given beyond the far line, and the round trip
    // (with its mean variation) it comes from; a serial device has neither.
    const transport::RoundTrip* timing = timing_ ? timing_() : nullptr;
    // Timing may exist before it holds a smoothed value; the allowance is then shown while the
    // round trip stays a dash. A value here also implies that timing is not null, which the use of
    // variation() below relies on.
    const auto smoothed = timing != nullptr ? timing->smoothed() : std::nullopt;
    put(Field::ReplyAllowance,
        timing != nullptr ? QString::number(timing->allowance().count()) : QStringLiteral("—"));
    // The counts are divided by 1000 to fit the caption's milliseconds, so 1500 appears as 1.5;
    // the allowance above is printed undivided.
    put(Field::NetworkRoundTrip,
        smoothed ? tr("%1 ±%2")
                       .arg(static_cast<double>(smoothed->count()) / 1000.0, 0, 'f', 1)
                       .arg(static_cast<double>(timing->variation().count()) / 1000.0, 0, 'f', 1)
                 : QStringLiteral("—"));
    // One line per code, in ascending order because the map is sorted; the label is hidden when
    // there are none.
    QStringList codes;
    for (const auto& [code, count] : s.exceptionsByCode()) {
        codes << tr("%1：%2").arg(ExceptionName(code)).arg(count);
    }
    lblCodes->setText(codes.join(QLatin1Char('\n')));
    lblCodes->setVisible(!codes.isEmpty());
    // A single reply of any sort, even a faulty one, hides the hint, since it proves that
    // something on the line answers.
    lblNoReply->setVisible(s.unanswered() > 0 && s.replies() == 0);
}

void LinkStatsWindow::resetClicked() {
    // This clears the caller's own object, so everything else that reads it starts from zero as
    // well. The refresh shows the zeros at once instead of at the next tick.
    statistics_.reset();
    refresh();
}

void LinkStatsWindow::showEvent(QShowEvent* event) {
    // The labels may be stale from the time the window was hidden, and the timer first fires only
    // after a full interval.
    refresh();
    refreshTimer->start();
    QWidget::showEvent(event);
}

void LinkStatsWindow::hideEvent(QHideEvent* event) {
    refreshTimer->stop();
    QWidget::hideEvent(event);
}

} // namespace qv
