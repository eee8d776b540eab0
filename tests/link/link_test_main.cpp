#include <QCoreApplication>

#include <gtest/gtest.h>

// The link delivers its events through the event loop, so the tests run inside an application.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
