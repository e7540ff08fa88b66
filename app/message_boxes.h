#pragma once
// The message boxes every window of the tool shows. Their text is always
// plain: a server's words or a stored value are never read as markup.
#include <QString>

class QWidget;

namespace app {

// An error box (stop icon) or a message box, with one OK button.
void showMessageBox(QWidget* parent, const QString& title, const QString& text, bool isError);
// A question with Yes and No, No the default; true for Yes.
bool askYesNo(QWidget* parent, const QString& title, const QString& question);

}  // namespace app
