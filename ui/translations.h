#pragma once
// Qt's own texts (the buttons of message boxes, the file dialog) in Korean, as the rest of
// the program: Qt's Korean catalogue from where Qt keeps its translations.
namespace ui {

// Installs the catalogue into the running application; false when it is not installed
// (qt6-translations-l10n), and Qt's texts stay English.
[[nodiscard]] bool InstallQtTranslations();

}  // namespace ui
