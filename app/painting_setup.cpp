#include "painting_setup.h"

#include <QByteArray>
#include <QtGlobal>

namespace qv {

void ChoosePaintingPath() {
    // On X11 the window repaints a few small controls twice every poll. Through shared memory,
    // each repaint first waits for the X server to confirm it has finished with the last one, a
    // round trip that wakes the program's X event thread and then its main thread; sending the
    // few kilobytes over the connection instead costs less, for the X server too (measured on
    // Xvfb polling every 50 ms: about 7 context switches a poll fewer, and the X server's
    // own time down to about a quarter). Only a full repaint of a large window would go faster
    // through shared memory, and that happens when the window is uncovered, not while polling.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
    }
}

} // namespace qv
