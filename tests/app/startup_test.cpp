// Start-up: the rate list, the first values, COM1 opened (or silently not).

#include "window_fixture.h"

#include <QComboBox>

namespace qv::test {
namespace {

using StartupTest = WindowTest;

TEST_F(StartupTest, RebuildsTheRateListAndSetsTheFirstValues) {
    ASSERT_EQ(ui().Combo2->count(), 4);
    QStringList rates;
    for (int i = 0; i < ui().Combo2->count(); ++i) {
        rates << ui().Combo2->itemText(i);
    }
    EXPECT_EQ(rates, (QStringList{"2400", "4800", "9600", "19200"}));
    EXPECT_EQ(ui().Combo2->currentIndex(), 2);
    EXPECT_EQ(ui().Combo2->currentText(), "9600");
    EXPECT_EQ(ui().Combo1->currentText(), "COM1");
    EXPECT_EQ(ui().txtDataLength->text(), "1");
    EXPECT_EQ(ui().txtStationID->text(), "2");
    EXPECT_EQ(ui().lblErrCounter->text(), "0");
    EXPECT_EQ(ui().lblCounter->text(), "0");
    EXPECT_EQ(window->commNum(), 1);
    EXPECT_EQ(window->commRate(), 9600);
    EXPECT_EQ(window->recvMode(), 0);
    EXPECT_EQ(window->replyLen(), 0);
    EXPECT_EQ(window->recvCount(), 0);
    EXPECT_TRUE(window->pollEnabled());
    EXPECT_TRUE(messages.empty());
}

TEST_F(StartupTest, OpensComOneAt9600WithThresholdOne) {
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().CommPort(), 1);
    EXPECT_EQ(link().Settings(), "9600,N,8,1");
    EXPECT_EQ(link().RThreshold(), 1);
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
}

// Start-up runs each list's handler inside its own step (the rate list's set the settings, the
// port list's opened COM1 with threshold 1); selecting the items leaves no choice behind to run
// either handler again once the window takes events.
TEST_F(StartupTest, ListHandlersRunDuringStartUpOnly) {
    ASSERT_TRUE(link().PortOpen());
    ASSERT_EQ(link().RThreshold(), 1);
    link().setRThreshold(7);
    QCoreApplication::processEvents();
    EXPECT_EQ(link().RThreshold(), 7) << "the port list's handler ran again";
    EXPECT_TRUE(link().PortOpen());
}

TEST_F(StartupTest, ByteBeforeAnyRequestGivesDumpAndLampOnly) {
    ui().ImgYellow->raise();
    ASSERT_TRUE(reply({0x5A}));
    EXPECT_EQ(ui().lblErrCounter->text(), "1");
    EXPECT_EQ(ui().txtState->toPlainText(), " 5A");
    EXPECT_EQ(ui().txtValue[0]->text(), "0");
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
}

TEST_F(StartupTest, MissingComOneOpensSilentlyWithThePortClosed) {
    open(MapOnly({}));
    EXPECT_FALSE(link().PortOpen());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(window->pollEnabled());
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
    EXPECT_EQ(ui().Combo1->currentText(), "COM1");
}

} // namespace
} // namespace qv::test
