#include <QApplication>

#include <gtest/gtest.h>

// The window tests drive real widgets, so one application object lives for the whole run. The
// platform is offscreen unless one is given (-platform xcb, to look at the windows).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
