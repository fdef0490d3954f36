#pragma once

#include <QApplication>
#include <QTranslator>

#include <functional>

// Makes the program known to the desktop, before its window is created: the application and
// desktop file names that match the window to its menu entry, and the accessible role of the
// top-level window; once the first window is drawn, the window icon and Qt's own texts in the
// user's language.
void integrateWithDesktop(QApplication& app);

// Installs Qt's own translations (context menus, for one) for the default locale. Returns the
// translator, owned by `app`, or nullptr where none is installed for that language.
QTranslator* installQtTranslations(QApplication& app);

// Runs `action` once, after the next frame of a window of this program has been drawn: its
// first, where this is called before the window is shown. Never once `context`, which owns the
// hook, is gone.
void afterFirstFrame(QObject* context, std::function<void()> action);
