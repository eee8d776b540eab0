// What the window offers the extras that work on the bus: a loan of its serial link, and taking
// a sensor they found as the one to talk to.

#include "frm_main.h"

#include "link_loan.h"

#include <QComboBox>
#include <QLineEdit>

namespace qv {

std::unique_ptr<LinkLoan> frmMain::lendLink() {
    if (lent_) {
        return nullptr;
    }
    return std::unique_ptr<LinkLoan>(new LinkLoan(*this));
}

void frmMain::useSensor(int address, int baud) {
    // The borrower has the line; the rate list must not reopen it under it.
    if (lent_) {
        return;
    }
    const QString text = QString::number(address);
    ui.txtStationID->setText(text);
    ui.txtSetID[0]->setText(text);
    selectListItem(ui.Combo2, QString::number(baud), &frmMain::Combo2_Click);
}

} // namespace qv
