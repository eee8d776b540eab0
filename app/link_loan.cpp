/*
 * Borrows the window's serial link and puts it back. The constructor stops a running cycle,
 * detaches the receive handler and notes the link's state; giveBack, called directly or by the
 * destructor, restores that state after any setRate. Once the window or link is gone, giveBack has
 * nothing to restore.
 */
#include "link_loan.h"

#include "frm_main.h"
#include "serial_link.h"

#include <QTimer>

namespace qv {

LinkLoan::LinkLoan(frmMain& window) : window_(&window), link_(window.MSComm1) {
    stoppedCycle_ = window.ui.Timer2->isActive();
    if (stoppedCycle_) {
        window.cmdStopOnce_Click();
    }
    QObject::disconnect(window.receiveConnection_);
    window.lent_ = true;
    wasOpen_ = link_->PortOpen();
    settings_ = link_->Settings();
    rThreshold_ = link_->RThreshold();
}

LinkLoan::~LinkLoan() {
    giveBack();
}

SerialLink& LinkLoan::link() const {
    return *link_;
}

bool LinkLoan::valid() const {
    return !window_.isNull() && !link_.isNull();
}

bool LinkLoan::setRate(int baud) {
    const QString settings = QString::number(baud) + QStringLiteral(",N,8,1");
    // Matching settings alone are not enough: a closed port still has to be opened below.
    if (link_->PortOpen() && link_->Settings() == settings) {
        return true;
    }
    if (link_->PortOpen()) {
        link_->setPortOpen(false);
    }
    return link_->setSettings(settings) && link_->setPortOpen(true);
}

bool LinkLoan::giveBack() {
    if (returned_) {
        return true;
    }
    // Set before the work, so the destructor does not repeat a return that failed.
    returned_ = true;
    if (!valid()) {
        return true;
    }
    // No receive event while the link is put back; whatever the borrower left is dropped.
    link_->setRThreshold(0);
    link_->setInBufferCount(0);
    bool ok = true;
    // A loan that changed neither settings nor open state skips the reopening.
    if (link_->Settings() != settings_ || link_->PortOpen() != wasOpen_) {
        if (link_->PortOpen()) {
            link_->setPortOpen(false);
        }
        link_->setSettings(settings_);
        if (wasOpen_) {
            ok = link_->setPortOpen(true);
        }
    }
    link_->setRThreshold(rThreshold_);
    window_->attachReceiveHandler();
    window_->lent_ = false;
    return ok;
}

} // namespace qv
