/*
 * Opens modal plain-text boxes: an error or message with OK, or a Yes/No question.
 */
#include "message_boxes.h"

#include <QMessageBox>

namespace app {

void showMessageBox(QWidget* parent, const QString& title, const QString& text, bool isError)
{
    QMessageBox box(isError ? QMessageBox::Critical : QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool askYesNo(QWidget* parent, const QString& title, const QString& question)
{
    QMessageBox box(QMessageBox::Warning, title, question, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // No is the default, so Enter alone never answers Yes.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace app
