// Device configuration: address change, address read, parameter write, device information.

#include "frm_main.h"

#include "input_checks.h"
#include "requests.h"

#include <QLineEdit>

#include <variant>

namespace qv {

// Turns button presses into request frames. Where typed input is needed, it is checked first and a
// refusal ends the handler before anything is sent; sendRequest then sets the receive mode by
// which MSComm1_OnComm decodes the reply.
void frmMain::cmdChangeID_Click() {
    const Checked<std::uint8_t> address = CheckAddressChange(ui.txtSetID[0]->text().toStdString(),
                                                             ui.txtSetID[1]->text().toStdString());
    if (refused(std::get_if<Refusal>(&address))) {
        return;
    }
    sendRequest(AddressChangeRequest(std::get<std::uint8_t>(address)));
}

void frmMain::cmdReadAdd_Click() {
    sendRequest(AddressReadRequest());
}

// The address comes from txtSetID[0], the present address in the address change, not from the
// poll's txtStationID.
void frmMain::cmdSet_Click(int index) {
    const Checked<ParameterInput> input = CheckParameterWrite(
        index, ui.txtValue.at(static_cast<std::size_t>(index))->text().toStdString(),
        ui.txtSetID[0]->text().toStdString());
    if (refused(std::get_if<Refusal>(&input))) {
        return;
    }
    // The frame takes its index from the checked input, not from the argument.
    const ParameterInput& p = std::get<ParameterInput>(input);
    sendRequest(ParameterWriteRequest(p.address, p.index, p.value));
}

void frmMain::Command2_Click() {
    // Unlike the parameter write, this asks the station being polled.
    const Checked<std::uint8_t> address =
        CheckDeviceInfoAddress(ui.txtStationID->text().toStdString());
    if (refused(std::get_if<Refusal>(&address))) {
        return;
    }
    sendRequest(DeviceInfoRequest(std::get<std::uint8_t>(address)));
}

} // namespace qv
