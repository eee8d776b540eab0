#include "ui_language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace qv {
namespace {

// One translator of each for the whole program; each lives as long as the process, since every
// window looks its texts up through them.
QTranslator& English() {
    static QTranslator* translator = new QTranslator(QCoreApplication::instance());
    return *translator;
}

QTranslator& QtChinese() {
    static QTranslator* translator = new QTranslator(QCoreApplication::instance());
    return *translator;
}

// Loads the translator once and puts it in front of the others; it is never installed twice.
UiLanguageResult Install(QTranslator& translator, const QString& file, const QString& folder,
                         UiLanguageResult::Status missing) {
    if (translator.isEmpty() && !translator.load(file, folder)) {
        return {missing,
                folder.isEmpty() ? file : QDir(folder).filePath(file + QStringLiteral(".qm"))};
    }
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::installTranslator(&translator);
    return {};
}

} // namespace

UiLanguageResult UseUiLanguage(UiLanguage language) {
    if (language == UiLanguage::Chinese) {
        QCoreApplication::removeTranslator(&English());
        return Install(QtChinese(), QString::fromLatin1(kQtChineseTranslation),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                       UiLanguageResult::Status::QtTranslationMissing);
    }
    QCoreApplication::removeTranslator(&QtChinese());
    return Install(English(), QString::fromLatin1(kEnglishTranslation), {},
                   UiLanguageResult::Status::TranslationMissing);
}

} // namespace qv
