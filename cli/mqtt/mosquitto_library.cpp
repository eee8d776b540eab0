/*
 * Ties libmosquitto's global set-up and clean-up to the life of one static object.
 */
#include "mosquitto_library.h"

#include <mosquitto.h>

namespace qv::mqtt {
namespace {

class MosquittoLibrary {
public:
    MosquittoLibrary() { mosquitto_lib_init(); }
    ~MosquittoLibrary() { mosquitto_lib_cleanup(); }
    MosquittoLibrary(const MosquittoLibrary&) = delete;
    MosquittoLibrary& operator=(const MosquittoLibrary&) = delete;
};

} // namespace

void EnsureMosquittoLibrary() {
    // Constructed by the first call, once even if threads race.
    static const MosquittoLibrary library;
}

} // namespace qv::mqtt
