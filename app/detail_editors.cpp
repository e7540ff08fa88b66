#include "detail_editors.h"

#include "app/form_helpers.h"
#include "app/tform1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <type_traits>

using namespace app::form;

namespace app {

namespace {

// An editor lays out all of its text, which takes seconds for millions of
// characters. Such a value shows its beginning and cannot be edited; it stays
// whole, since an untouched editor writes back what is stored.
constexpr qsizetype kEditorChars = 100000;
// Wrapping a line costs time that grows with the square of its length.
constexpr std::size_t kLongestWrappedLine = 20000;

template <typename Editor>
void showText(Editor* editor, const std::string& text)
{
    QString shown = q(text);
    const bool cut = shown.size() > kEditorChars;
    if (cut) {
        const qsizetype total = shown.size();
        shown.truncate(kEditorChars - (shown.at(kEditorChars - 1).isHighSurrogate() ? 1 : 0));
        editor->setToolTip(QString("This value has %L1 characters, too many to edit here: the first %L2 are "
                                   "shown. It is kept whole.")
                               .arg(total)
                               .arg(shown.size()));
    } else if (editor->isReadOnly()) {
        editor->setToolTip({});
    }
    editor->setReadOnly(cut);
    if constexpr (std::is_same_v<Editor, QPlainTextEdit>)
        editor->setPlainText(shown);
    else
        editor->setText(shown);
}

}  // namespace

void showInEditors(TForm1& f, const editing::EditorValues& v)
{
    showText(f.edtBCC, v.bcc);
    showText(f.edtReplyTo, v.replyTo);
    showText(f.LabeledEdit1, v.host);
    showText(f.LabeledEdit2, v.from);
    showText(f.LabeledEdit3, v.subject);
    showText(f.LabeledEdit4, v.port);
    showText(f.LabeledEdit5, v.username);
    showText(f.LabeledEdit6, v.password);
    f.authCheck->setChecked(v.smtpAuth);
    f.SSLCheck->setChecked(v.useSsl);
    selectIndex(f.SSLCombo, v.sslIndex);
    selectIndex(f.TLSCombo, v.tlsIndex);
    f.ReplytoUserCheck->setChecked(v.replyToUser);
    // A body of one huge line (minified HTML) is shown unwrapped.
    const auto longLine = [](const std::string& text) {
        std::size_t line = 0;
        for (const char c : text)
            if (c == '\n')
                line = 0;
            else if (++line > kLongestWrappedLine)
                return true;
        return false;
    };
    f.memBody->setLineWrapMode(longLine(v.body) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    showText(f.memBody, v.body);
}

editing::EditorValues editorValues(const TForm1& f)
{
    editing::EditorValues v;
    v.host = s(f.LabeledEdit1->text());
    v.port = s(f.LabeledEdit4->text());
    v.username = s(f.LabeledEdit5->text());
    v.password = s(f.LabeledEdit6->text());
    v.smtpAuth = f.authCheck->isChecked();
    v.useSsl = f.SSLCheck->isChecked();
    v.sslIndex = f.SSLCombo->currentIndex();
    v.tlsIndex = f.TLSCombo->currentIndex();
    v.from = s(f.LabeledEdit2->text());
    v.replyTo = s(f.edtReplyTo->text());
    v.bcc = s(f.edtBCC->text());
    v.subject = s(f.LabeledEdit3->text());
    v.replyToUser = f.ReplytoUserCheck->isChecked();
    // The raw text keeps no-break spaces and line separators that
    // toPlainText() would turn into blanks and line feeds.
    v.body = s(f.memBody->document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    v.yn = {f.cxCheckBox1->isChecked(), f.cxCheckBox2->isChecked(), f.cxCheckBox3->isChecked(),
            f.cxCheckBox4->isChecked(), f.cxCheckBox5->isChecked(), f.cxCheckBox6->isChecked()};
    return v;
}

}  // namespace app
