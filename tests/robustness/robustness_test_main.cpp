#include <QApplication>

#include <gtest/gtest.h>

// The robustness tests drive the real window, so one application object lives for the run.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
