#pragma once

#include "port_map.h"

#include <QString>

namespace qv {

// The compiled English translation of every text of the window, its messages and the extras,
// built from app/translations/qv2716e-tool_en.ts into the program's resources.
inline constexpr const char* kEnglishTranslation = ":/i18n/qv2716e-tool_en.qm";

// Makes the window's texts speak `language` from now on: Chinese is the texts' own and needs no
// translation; English installs the translation into the application, once, whatever the
// desktop's locale. Windows built afterwards take it (the window is built in its language; it
// is not switched while shown). Returns false, with the texts left Chinese, when the
// translation cannot be loaded.
bool UseUiLanguage(UiLanguage language);

} // namespace qv
