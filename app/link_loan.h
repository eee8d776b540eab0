#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>

namespace qv {

class frmMain;
class SerialLink;

// The window's serial link lent to an extra that needs the line to itself for a while (the bus
// scan), made by frmMain::lendLink. While the loan lasts the window's cycle is stopped and its
// receive handler is detached, so its counters, boxes and lamp see nothing of the borrower's
// exchanges; the window keeps owning the link and the port stays open throughout.
//
// Giving it back (giveBack, or the end of the loan) returns the link as it was lent: the
// settings (rate) and the open state, the receive threshold, an empty receive buffer, and the
// window's receive handler attached again. The cycle stays stopped; the user starts it anew.
class LinkLoan {
public:
    LinkLoan(const LinkLoan&) = delete;
    LinkLoan& operator=(const LinkLoan&) = delete;
    ~LinkLoan();

    // The link, to be driven from its own events (OnComm) on the window's thread. Valid while
    // the window lives.
    SerialLink& link() const;
    // Whether the window lives on (the link goes with it).
    bool valid() const;
    // Whether lending stopped a running cycle.
    bool stoppedCycle() const { return stoppedCycle_; }
    // The settings string in force when the link was lent.
    const QString& lentSettings() const { return settings_; }

    // Puts the line at `baud` ("baud,N,8,1"): the port is closed, set and opened again, as the
    // rate list does; nothing when the rate is in force already. False (the link's errorString
    // says why) when the port cannot be set or opened at it; it is then closed.
    bool setRate(int baud);

    // Returns the link as it was lent; false when the port was open and could not be opened
    // again (it is then closed). Once given back, later calls do nothing and return true.
    bool giveBack();

private:
    friend class frmMain;
    explicit LinkLoan(frmMain& window);

    QPointer<frmMain> window_;
    QPointer<SerialLink> link_;
    bool returned_ = false;
    bool stoppedCycle_ = false;
    bool wasOpen_ = false;
    QString settings_;
    int rThreshold_ = 0;
};

} // namespace qv
