#include "detail_editors.h"

#include "app/form_helpers.h"
#include "app/tform1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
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

bool hasLineLongerThan(const std::string& text, std::size_t most)
{
    std::size_t line = 0;
    for (const char c : text)
        if (c == '\n')
            line = 0;
        else if (++line > most)
            return true;
    return false;
}

}  // namespace

void showInEditors(TForm1& f, const editing::EditorValues& v)
{
    for (const auto& field : settings::ToggleColumnMap) {
        QWidget* editor = f.editors[field.setting];
        const std::string& value = v[field.setting];
        switch (field.editor) {
        case settings::Editor::Line:
            showText(static_cast<QLineEdit*>(editor), value);
            break;
        case settings::Editor::Memo: {
            auto* memo = static_cast<QPlainTextEdit*>(editor);
            // A body of one huge line (minified HTML) is shown unwrapped.
            memo->setLineWrapMode(hasLineLongerThan(value, kLongestWrappedLine) ? QPlainTextEdit::NoWrap
                                                                                : QPlainTextEdit::WidgetWidth);
            showText(memo, value);
            break;
        }
        case settings::Editor::Check:
            static_cast<QCheckBox*>(editor)->setChecked(v.checked(field.setting));
            break;
        case settings::Editor::SslList:
        case settings::Editor::TlsList:
            selectIndex(static_cast<QComboBox*>(editor), v.index(field.setting));
            break;
        }
    }
}

editing::EditorValues editorValues(const TForm1& f)
{
    editing::EditorValues v;
    for (const auto& field : settings::ToggleColumnMap) {
        const QWidget* editor = f.editors[field.setting];
        switch (field.editor) {
        case settings::Editor::Line:
            v[field.setting] = s(static_cast<const QLineEdit*>(editor)->text());
            break;
        case settings::Editor::Memo:
            // The raw text keeps no-break spaces and line separators that
            // toPlainText() would turn into blanks and line feeds.
            v[field.setting] = s(static_cast<const QPlainTextEdit*>(editor)->document()->toRawText().replace(
                QChar::ParagraphSeparator, QLatin1Char('\n')));
            break;
        case settings::Editor::Check:
            v.setChecked(field.setting, static_cast<const QCheckBox*>(editor)->isChecked());
            break;
        case settings::Editor::SslList:
        case settings::Editor::TlsList:
            v.setIndex(field.setting, static_cast<const QComboBox*>(editor)->currentIndex());
            break;
        }
    }
    for (const auto& field : settings::ToggleColumnMap)
        if (field.ynBox > 0)
            v.yn[std::size_t(field.ynBox - 1)] =
                f.GroupBox2->findChild<QCheckBox*>(QString("cxCheckBox%1").arg(field.ynBox))->isChecked();
    return v;
}

}  // namespace app
