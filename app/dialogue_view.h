#pragma once
// The SMTP conversation of one row of the check's window, read only.
#include <QDialog>
#include <QString>

class QPlainTextEdit;

namespace app {

class DialogueView : public QDialog {
public:
    // `text`: dialogueText's, already visible text.
    DialogueView(const QString& title, const QString& text, QWidget* parent = nullptr);

    QPlainTextEdit* DialogueText;
};

}  // namespace app
