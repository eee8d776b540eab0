#pragma once

#include "instant.h"
#include "link_statistics.h"

#include <QWidget>

#include <array>
#include <functional>

namespace qv::transport {
class RoundTrip;
}

class QLabel;
class QPushButton;
class QTimer;

namespace qv {

// "通讯统计": the link's counts since the last reset, refreshed four times a second while the
// window is shown. "清零" starts them all again.
class LinkStatsWindow : public QWidget {
    Q_OBJECT

public:
    // The figures shown, one line each.
    enum class Field {
        Polls,
        OtherRequests,
        Replies,
        Unanswered,
        WrongCrc,
        Exceptions,
        OtherAddress,
        ShortReplies,
        MinResponse,
        MeanResponse,
        Percentile95,
        MaxResponse,
        LastCorrect,
        ReplyAllowance,
        NetworkRoundTrip,
        Count_
    };

    // The network's timing as measured on the window's line now; null for a serial device or a
    // closed port.
    using TimingSource = std::function<const transport::RoundTrip*()>;

    LinkStatsWindow(LinkStatistics& statistics, LinkClock clock, TimingSource timing,
                    QWidget* parent);
    ~LinkStatsWindow() override;

    void refresh();

    QLabel* field(Field f) const { return fields_[static_cast<std::size_t>(f)]; }
    // The exception replies by code, one line each ("04 从站设备故障：3").
    QLabel* exceptionCodes() const { return lblCodes; }
    // Shown while every request since the last reset went unanswered: what to try next.
    QLabel* noReplyHint() const { return lblNoReply; }
    QPushButton* resetButton() const { return cmdReset; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildUi();
    void connectSignals();
    void resetClicked();

    LinkStatistics& statistics_;
    LinkClock clock_;
    TimingSource timing_;
    std::array<QLabel*, static_cast<std::size_t>(Field::Count_)> fields_{};
    QLabel* lblCodes = nullptr;
    QLabel* lblNoReply = nullptr;
    QPushButton* cmdReset = nullptr;
    QTimer* refreshTimer = nullptr;
};

} // namespace qv
