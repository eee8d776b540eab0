#pragma once

#include <QString>

namespace qv {

// The language of the window's texts. Chinese, the texts' own, whatever the desktop's locale;
// English for technicians who do not read it.
enum class UiLanguage { Chinese, English };

// The compiled English translation of every text of the window, its messages and the extras,
// built from app/translations/qv2716e-tool_en.ts into the program's resources.
inline constexpr const char* kEnglishTranslation = ":/i18n/qv2716e-tool_en.qm";

// Qt's own Chinese texts (its message boxes' buttons, its file dialog), from Debian's
// qt6-translations-l10n, in Qt's translations folder.
inline constexpr const char* kQtChineseTranslation = "qtbase_zh_CN";

// What UseUiLanguage did.
struct UiLanguageResult {
    enum class Status {
        Ok,
        // The window's English translation cannot be loaded: the window stays Chinese.
        TranslationMissing,
        // Qt's Chinese texts are not installed: the window is Chinese, but Qt's dialogs say
        // "OK" and "Save".
        QtTranslationMissing,
    };
    Status status = Status::Ok;
    QString missing; // the translation file that could not be loaded
};

// Makes the window's texts speak `language` from now on, Qt's own texts with them: Chinese is
// the window's texts' own, and takes Qt's Chinese translation; English installs the window's
// translation, and Qt's texts are English already. Whatever the desktop's locale, once; windows
// built afterwards take it (the window is built in its language; it is not switched while
// shown).
UiLanguageResult UseUiLanguage(UiLanguage language);

} // namespace qv
