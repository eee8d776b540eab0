#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace qv {

// "数据记录": where the data log goes, and the two buttons that start and stop it. The log
// itself is kept by ServiceExtras; this window asks for it and shows its state.
class DataLogWindow : public QWidget {
    Q_OBJECT

public:
    explicit DataLogWindow(QWidget* parent);
    ~DataLogWindow() override;

    // Shows whether a log is being written, to which file, and how many lines it got so far.
    void showState(bool active, const QString& path, long long lines);

    QPushButton* startButton() const { return cmdStart; }
    QPushButton* stopButton() const { return cmdStop; }
    QLabel* fileLabel() const { return lblFile; }
    QLabel* stateLabel() const { return lblState; }

signals:
    // The user chose the file to log to.
    void startRequested(const QString& path);
    void stopRequested();

private:
    void buildUi();
    void connectSignals();
    void startClicked();

    QLabel* lblFile = nullptr;
    QLabel* lblState = nullptr;
    QPushButton* cmdStart = nullptr;
    QPushButton* cmdStop = nullptr;
};

} // namespace qv
