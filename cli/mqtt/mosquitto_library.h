#pragma once

namespace qv::mqtt {

// libmosquitto wants one mosquitto_lib_init() before any client and one mosquitto_lib_cleanup()
// after the last; this makes sure of the first, and the second at the end of the program.
void EnsureMosquittoLibrary();

} // namespace qv::mqtt
