#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>

// The window tests drive real widgets, so one application object lives for the whole run.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A data log whose reader has gone (a pipe) must fail its write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
