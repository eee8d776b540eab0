#pragma once

namespace qv {

// Chooses how the window's pixels reach the display, before the QApplication is made. A
// setting the user made in the environment is left as it is.
void ChoosePaintingPath();

} // namespace qv
