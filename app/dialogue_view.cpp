/*
 * Builds a read-only view of a conversation text with a single Close button.
 */
#include "dialogue_view.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace app {

DialogueView::DialogueView(const QString& title, const QString& text, QWidget* parent) : QDialog(parent)
{
    setObjectName("DialogueView");
    setWindowTitle(title);
    DialogueText = new QPlainTextEdit(this);
    DialogueText->setObjectName("DialogueText");
    DialogueText->setReadOnly(true);
    // Unwrapped lines in a fixed-width font keep each protocol line whole and its columns aligned.
    DialogueText->setLineWrapMode(QPlainTextEdit::NoWrap);
    DialogueText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    DialogueText->setPlainText(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close emits rejected, so exec() returns Rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogueText, 1);
    layout->addWidget(buttons);
    resize(900, 520);
}

}  // namespace app
