#include "initial_text.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

namespace {

bool deletes(const QKeyEvent* key) {
    for (const QKeySequence::StandardKey deletion :
         {QKeySequence::Delete, QKeySequence::Backspace, QKeySequence::DeleteStartOfWord,
          QKeySequence::DeleteEndOfWord, QKeySequence::DeleteEndOfLine,
          QKeySequence::DeleteCompleteLine})
        if (key->matches(deletion)) return true;
    // Ctrl+Backspace and Backspace with Shift match no standard key.
    return key->key() == Qt::Key_Backspace;
}

// What QLineEdit inserts as typed text: Ctrl with a letter is a shortcut, AltGr (Ctrl+Alt) types.
bool types(const QKeyEvent* key) {
    const QString text = key->text();
    if (text.isEmpty()) return false;
    const Qt::KeyboardModifiers held = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (held == Qt::ControlModifier) return false;
    const QChar first = text.front();
    return first.isPrint() || first.isHighSurrogate() || first.category() == QChar::Other_Format ||
           first.category() == QChar::Other_PrivateUse;
}

class InitialText : public QObject {
public:
    explicit InitialText(QLineEdit* field) : QObject(field), field_(field), text_(field->text()) {
        field->installEventFilter(this);
        connect(field, &QLineEdit::textEdited, this, [this] { field_->removeEventFilter(this); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != field_ || field_->isReadOnly() || field_->text() != text_) return false;
        switch (event->type()) {
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                if (deletes(key)) {
                    remove();
                    return true;
                }
                // QLineEdit pastes and types over a selection.
                if (key->matches(QKeySequence::Paste) || types(key)) field_->selectAll();
                break;
            }
            case QEvent::InputMethod: {
                const auto* input = static_cast<QInputMethodEvent*>(event);
                if (!input->commitString().isEmpty() || !input->preeditString().isEmpty() ||
                    input->replacementLength() > 0)
                    field_->selectAll();
                break;
            }
            case QEvent::ContextMenu:
                // Shown selected, the text is what the menu's Paste, Cut and Delete act on.
                field_->selectAll();
                break;
            case QEvent::MouseButtonRelease: {
                // QLineEdit drops any selection before a middle-button paste, so the text goes
                // first.
                const QClipboard* clipboard = QGuiApplication::clipboard();
                if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton &&
                    clipboard->supportsSelection() &&
                    !clipboard->text(QClipboard::Selection).isEmpty())
                    remove();
                break;
            }
            case QEvent::Drop: {
                // As does a drop, which inserts where it lands.
                const QMimeData* dropped = static_cast<QDropEvent*>(event)->mimeData();
                if (dropped != nullptr && !dropped->text().isEmpty()) remove();
                break;
            }
            default: break;
        }
        return false;
    }

private:
    // One step the user can undo.
    void remove() {
        field_->selectAll();
        field_->del();
    }

    QLineEdit* const field_;
    const QString text_;
};

}  // namespace

void replaceInitialTextOnFirstEdit(QLineEdit* field) { new InitialText(field); }
