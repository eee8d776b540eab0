#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>

// The window tests drive real widgets, so one application object lives for the whole run.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As in the window program: a write to a pipe whose reader has gone fails, and the test that
    // made it says so, instead of the whole run ending.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
