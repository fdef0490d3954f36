#pragma once

#include <QLineEdit>

// Makes the text that `field` holds now its initial text. While the field still holds it and the
// user has not edited it, the first edit of any kind replaces it whole instead of adding to it:
// typing or an input method's text, a paste by key (Ctrl+V, Shift+Insert), by the context menu or
// by the middle button, a drop, and Backspace or Delete. Nothing is selected on a click, so a
// click takes no X11 primary selection. After the first edit the field behaves as any other.
void replaceInitialTextOnFirstEdit(QLineEdit* field);
