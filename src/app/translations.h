#pragma once
// The window's language: the translation of the system's language, when the build carries one
// (Spanish; English is the source). With no translation for the language, or the C locale, the
// texts stay in English as written in the code. Log lines are never translated.

#include <QLocale>
#include <QString>

class QCoreApplication;
class QTranslator;

namespace copier::app {

// The translation the build carries for `locale`'s language ("es", "en"), or "" for none.
QString translation_for(const QLocale& locale);

// Loads the translation for `locale` into a translator owned by `app` and installs it; the
// translator, or null when there is none for that language.
QTranslator* install_translation(QCoreApplication& app, const QLocale& locale = QLocale::system());

}  // namespace copier::app
