#include "ui_language.h"

#include <QCoreApplication>
#include <QTranslator>

namespace qv {
namespace {

// One translator for the whole program; it lives as long as the process, since every window
// looks its texts up through it.
QTranslator& English() {
    static QTranslator* translator = new QTranslator(QCoreApplication::instance());
    return *translator;
}

} // namespace

bool UseUiLanguage(UiLanguage language) {
    QTranslator& english = English();
    if (language == UiLanguage::Chinese) {
        QCoreApplication::removeTranslator(&english);
        return true;
    }
    if (english.isEmpty() && !english.load(QString::fromLatin1(kEnglishTranslation))) {
        return false;
    }
    // Installing again moves it to the front; it is never installed twice.
    QCoreApplication::removeTranslator(&english);
    return QCoreApplication::installTranslator(&english);
}

} // namespace qv
