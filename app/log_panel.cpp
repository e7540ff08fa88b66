#include "log_panel.h"

#include "activity/log_file.h"
#include "db/text_encoding.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace app {

LogPanel::LogPanel(QWidget* tab, activity::ActivityLog& log) : log_(log)
{
    memo_ = new QPlainTextEdit(tab);
    memo_->setObjectName("Memo2");
    memo_->setReadOnly(true);
    memo_->setUndoRedoEnabled(false);  // nothing to undo in a log, and it would keep a copy of every entry
    memo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log's own menu, with a way to keep it.
    saveAs_ = new QAction("Save Log As...", tab);
    saveAs_->setObjectName("SaveLogAs1");
    memo_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(memo_, &QWidget::customContextMenuRequested, memo_, [this](const QPoint& pos) {
        QMenu* menu = memo_->createStandardContextMenu(pos);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addSeparator();
        menu->addAction(saveAs_);
        menu->popup(memo_->viewport()->mapToGlobal(pos));
    });
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(memo_);
    log_.onAdded = [this](std::size_t first, bool single) { added(first, single); };
}

LogPanel::~LogPanel()
{
    log_.onAdded = nullptr;
}

void LogPanel::added(std::size_t first, bool single)
{
    const auto& entries = log_.entries();
    for (std::size_t i = first; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        if (!pending_.empty())
            pending_ += '\n';
        // The memo shows Windows-1252 bytes of a SQL_ASCII database decoded and
        // a value's control characters as escapes; the entry (and a saved log)
        // keeps them as they were sent.
        pending_ += db::visibleLines(db::isUtf8(entry) ? entry : db::displayText(entry));
        // Many entries go to the memo at once, laid out once; but in pieces,
        // so a long batch never holds a second copy of all of it.
        if (pending_.size() > 64 * 1024)
            flush();
    }
    if (single)
        flush();
}

void LogPanel::flush()
{
    // One append for many entries: the memo lays out once, not once per entry.
    if (pending_.empty())
        return;
    memo_->appendPlainText(QString::fromUtf8(pending_.data(), qsizetype(pending_.size())));
    pending_.clear();
}

void LogPanel::saveAs(const QString& path)
{
    flush();
    activity::saveLog(path.toStdString(), log_.entries());
}

}  // namespace app
