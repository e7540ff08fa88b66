/*
 * Shows a planned write-back as a two-level tree and lets the user copy its SQL, save an undo
 * script, check new mail settings and confirm or cancel the write. PreviewModel refers to the
 * dialog's own copy of the preview: ticking an optional change writes its included flag straight
 * into that copy. Top rows are the companies with changes or notes, then one group row whose
 * children are the remaining companies. Outcomes of a check are copied into the dialog and shown
 * by the model as colour, tooltip and title text, and Write asks before going on when any of them
 * failed. The file chooser, error report, write confirmation and current SQL are replaceable
 * function members, each with a default from the constructor except the SQL one.
 */
#include "preview_dialog.h"

#include "db/text_encoding.h"
#include "app/message_boxes.h"
#include "activity/save_file.h"

#include "editing/two_level_model.h"

#include <QCheckBox>
#include <QColor>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <stdexcept>

namespace app {

using namespace editing;

namespace {

// Shown for a stored value that does not exist, as opposed to an empty one.
const QString kNone = QStringLiteral("(none)");
// Replaces a non-empty password while passwords are hidden.
const QString kMask = QStringLiteral("********");

// A cell shows one line; the tooltip shows the value whole.
QString oneLine(QString s)
{
    // The two-byte line end goes first, so "\r\n" becomes one symbol and not two.
    s.replace(QLatin1String("\r\n"), QStringLiteral("\u23CE"));
    s.replace(QLatin1Char('\n'), QStringLiteral("\u23CE"));
    s.replace(QLatin1Char('\r'), QStringLiteral("\u23CE"));
    return s;
}

}  // namespace

// Top level: the changed companies, then one row holding the unchanged ones.
// Children: a changed company's settings, or the unchanged companies.
class PreviewModel : public TwoLevelModel {
public:
    using Outcomes = std::map<std::int32_t, PreviewDialog::CheckOutcome>;
    // Only a pointer is kept; the dialog owns the map. The top rows repaint, column 0 only, since
    // only they show outcomes.
    void setOutcomes(const Outcomes* outcomes)
    {
        outcomes_ = outcomes;
        if (changed_ > 0)
            emit dataChanged(index(0, 0), index(changed_ - 1, 0));
    }

    explicit PreviewModel(WriteBackPreview& p, QObject* parent) : TwoLevelModel(parent), p_(p)
    {
        // The companies with something to show come first.
        while (changed_ < int(p.companies.size()) && shownRows(p.companies[std::size_t(changed_)]) > 0)
            ++changed_;
        unchanged_ = int(p.companies.size()) - changed_;
    }
    // A changed company's children: its changes first, then its notes.
    static int shownRows(const CompanyPreview& c) { return int(c.changes.size() + c.notes.size()); }

    void setShowPasswords(bool show)
    {
        if (show == showPasswords_)
            return;
        showPasswords_ = show;
        // Only password rows repaint, and only their value columns 1 and 2.
        for (int r = 0; r < changed_; ++r) {
            const auto& c = p_.companies[std::size_t(r)].changes;
            const QModelIndex parent = index(r, 0);
            for (int i = 0; i < int(c.size()); ++i)
                if (c[std::size_t(i)].password)
                    emit dataChanged(index(i, 1, parent), index(i, 2, parent));
        }
    }
    // The one top-level row after the changed companies.
    bool groupRow(const QModelIndex& i) const { return !i.parent().isValid() && i.row() == changed_; }
    int changedRows() const { return changed_; }
    bool hasUnchanged() const { return unchanged_ > 0; }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // With 3 changed and 5 unchanged companies there are 4 top rows; with none unchanged the
        // group row is left out.
        if (!parent.isValid())
            return changed_ + (unchanged_ > 0 ? 1 : 0);
        // A nonzero internal id marks a child, and children have no rows of their own.
        if (parent.internalId() != 0 || parent.column() != 0)
            return 0;
        if (parent.row() < changed_)
            return shownRows(p_.companies[std::size_t(parent.row())]);
        return unchanged_;
    }
    int columnCount(const QModelIndex& = {}) const override { return 3; }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char* titles[] = {"Company / setting", "Stored value", "Value to write"};
        return QString::fromLatin1(titles[section]);
    }

    QVariant data(const QModelIndex& i, int role) const override
    {
        if (!i.isValid())
            return {};
        // Internal id 0 is a top row; a child's id is its parent's row plus one.
        if (i.internalId() == 0) {
            if (i.column() != 0)
                return {};
            // A null company means the group row.
            const CompanyPreview* company = i.row() < changed_ ? &p_.companies[std::size_t(i.row())] : nullptr;
            const PreviewDialog::CheckOutcome* checked = nullptr;
            if (company && outcomes_)
                if (const auto it = outcomes_->find(company->entity); it != outcomes_->end())
                    checked = &it->second;
            if (role == Qt::ForegroundRole && checked)
                return QColor(checked->ok ? Qt::darkGreen : Qt::red);
            if (role == Qt::ToolTipRole && checked)
                return QString::fromStdString("New settings: " + checked->text);
            if (role == Qt::DisplayRole) {
                if (company) {
                    const auto& c = *company;
                    const auto n = c.changes.size();
                    // n=1 gives "(1 setting changes)", n=3 gives "(3 settings change)".
                    QString title = companyTitle(c) + QStringLiteral("  (%1 setting%2 change%3)")
                                                          .arg(n)
                                                          .arg(n == 1 ? "" : "s")
                                                          .arg(n == 1 ? "s" : "");
                    if (checked)
                        title += QStringLiteral("  —  new settings: ") + QString::fromStdString(checked->text);
                    return title;
                }
                // 1 gives "1 unchanged company", 5 gives "5 unchanged companies".
                return QStringLiteral("%1 unchanged compan%2").arg(unchanged_).arg(unchanged_ == 1 ? "y" : "ies");
            }
            if (role == Qt::FontRole) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        }
        const int parentRow = int(i.internalId() - 1);
        // The group row's child i is company changed_ + i.
        if (parentRow >= changed_) {
            if (i.column() == 0 && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
                return companyTitle(p_.companies[std::size_t(changed_ + i.row())]);
            return {};
        }
        const auto& company = p_.companies[std::size_t(parentRow)];
        // Rows past the changes are notes: with 2 changes and 1 note, row 2 shows notes[0], in
        // italics.
        if (std::size_t(i.row()) >= company.changes.size()) {
            // What this preview cannot do for the company.
            const std::string& note = company.notes[std::size_t(i.row()) - company.changes.size()];
            if (i.column() == 0 && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
                return QString::fromStdString(db::visibleText(note));
            if (role == Qt::FontRole) {
                QFont f;
                f.setItalic(true);
                return f;
            }
            return {};
        }
        const auto& ch = company.changes[std::size_t(i.row())];
        // The stored-value column of a change that has no stored value.
        const bool none = i.column() == 1 && !ch.oldShown;
        // Only optional changes carry a checkbox, and only in column 0.
        if (role == Qt::CheckStateRole && i.column() == 0 && ch.optional)
            return ch.included ? Qt::Checked : Qt::Unchecked;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            if (i.column() == 0)
                return QString::fromStdString(ch.note.empty() ? ch.name
                                                              : ch.name + "  (" + db::visibleText(ch.note) + ")");
            if (none)
                return kNone;
            QString v = QString::fromStdString(db::displayText(i.column() == 1 ? *ch.oldShown : ch.newValue));
            // An empty password is shown as empty even when hidden, so its absence stays visible.
            if (ch.password && !showPasswords_ && !v.isEmpty())
                return kMask;
            // The tooltip keeps the line breaks a cell replaces.
            return role == Qt::DisplayRole ? oneLine(v) : v;
        }
        case Qt::FontRole:
            if (none) {
                QFont f;
                f.setItalic(true);
                return f;
            }
            return {};
        case Qt::ForegroundRole:
            if (none)
                return QPalette().brush(QPalette::Disabled, QPalette::Text);
            return {};
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& i) const override
    {
        Qt::ItemFlags f = QAbstractItemModel::flags(i);
        // Checkable exactly where data offers a check state.
        if (const SettingChange* ch = changeAt(i); ch && ch->optional && i.column() == 0)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }
    bool setData(const QModelIndex& i, const QVariant& value, int role) override
    {
        SettingChange* ch = changeAt(i);
        if (!ch || !ch->optional || role != Qt::CheckStateRole || i.column() != 0)
            return false;
        // Writes into the preview this model refers to, so the choice stays with the preview the
        // dialog holds.
        ch->included = value.toInt() == Qt::Checked;
        emit dataChanged(i, i);
        return true;
    }

private:
    // The change a child row shows, or none.
    SettingChange* changeAt(const QModelIndex& i) const
    {
        // Top rows, group children and note rows have no change.
        if (!i.isValid() || i.internalId() == 0 || int(i.internalId() - 1) >= changed_)
            return nullptr;
        auto& changes = p_.companies[std::size_t(i.internalId() - 1)].changes;
        return std::size_t(i.row()) < changes.size() ? &changes[std::size_t(i.row())] : nullptr;
    }

    // The entity number, then its description on one line with control characters made visible.
    static QString companyTitle(const CompanyPreview& c)
    {
        QString t = QString::number(c.entity);
        if (c.description)
            t += QStringLiteral("  ") + oneLine(QString::fromStdString(db::visibleLines(db::displayText(*c.description))));
        return t;
    }

    WriteBackPreview& p_;
    const Outcomes* outcomes_ = nullptr;
    int changed_ = 0, unchanged_ = 0;
    bool showPasswords_ = false;
};

PreviewDialog::PreviewDialog(WriteBackPreview preview, QString calls, std::function<std::string()> undoScript,
                             QString undoFileName, QWidget* parent)
    : QDialog(parent), preview_(std::move(preview)), calls_(std::move(calls)), undoScript_(std::move(undoScript)),
      undoFileName_(std::move(undoFileName))
{
    setObjectName("PreviewDialog");
    setWindowTitle("Preview of the write-back");
    // A dialog does not take its parent window's font by itself.
    if (parent)
        setFont(parent->font());

    summary = new QLabel(QString::fromStdString(summaryLine(preview_)), this);
    summary->setObjectName("summary");
    summary->setWordWrap(true);

    showPasswords = new QCheckBox("Show passwords", this);
    showPasswords->setObjectName("showPasswords");

    // The model refers to preview_, which the member initialisers have already filled.
    model_ = new PreviewModel(preview_, this);
    changes = new QTreeView(this);
    changes->setObjectName("changes");
    changes->setModel(model_);
    changes->setUniformRowHeights(true);
    changes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    changes->setSelectionBehavior(QAbstractItemView::SelectRows);
    changes->setTextElideMode(Qt::ElideRight);
    changes->header()->setStretchLastSection(true);
    changes->setColumnWidth(0, 260);
    changes->setColumnWidth(1, 300);
    // Top rows put all their text in column 0, so it spans every column.
    for (int r = 0, n = model_->rowCount(); r < n; ++r)
        changes->setFirstColumnSpanned(r, {}, true);
    // Every company is open, then the group row is closed again.
    changes->expandToDepth(0);
    if (model_->hasUnchanged())
        changes->collapse(model_->index(model_->changedRows(), 0));

    status = new QLabel(this);
    status->setObjectName("status");

    copySqlButton = new QPushButton("Copy SQL", this);
    copySqlButton->setObjectName("copySqlButton");
    saveUndoButton = new QPushButton("Save undo script...", this);
    saveUndoButton->setObjectName("saveUndoButton");
    writeButton = new QPushButton("Write", this);
    writeButton->setObjectName("writeButton");
    cancelButton = new QPushButton("Cancel", this);
    cancelButton->setObjectName("cancelButton");
    checkButton = new QPushButton("Check New Settings", this);
    checkButton->setObjectName("checkButton");
    checkButton->setAutoDefault(false);
    // Hidden until offerCheck supplies a callback.
    checkButton->hide();
    // Enter always means Write, wherever the focus is.
    copySqlButton->setAutoDefault(false);
    saveUndoButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);
    writeButton->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copySqlButton);
    buttons->addWidget(saveUndoButton);
    buttons->addWidget(checkButton);
    buttons->addStretch(1);
    buttons->addWidget(writeButton);
    buttons->addWidget(cancelButton);

    auto* top = new QHBoxLayout;
    top->addWidget(summary, 1);
    top->addWidget(showPasswords);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(changes, 1);
    layout->addWidget(status);
    layout->addLayout(buttons);

    // Replaceable members; these defaults show a file chooser and an error box.
    chooseUndoFile = [this] {
        return QFileDialog::getSaveFileName(this, "Save undo script", undoFileName_,
                                            "SQL scripts (*.sql);;All files (*)");
    };
    reportError = [this](const QString& title, const QString& message) {
        showMessageBox(this, title, message, true);
    };

    connect(showPasswords, &QCheckBox::toggled, this, [this](bool on) { model_->setShowPasswords(on); });
    connect(copySqlButton, &QPushButton::clicked, this, &PreviewDialog::copySql);
    connect(saveUndoButton, &QPushButton::clicked, this, [this] { saveUndoScript(); });
    connect(writeButton, &QPushButton::clicked, this, &PreviewDialog::write);
    connect(checkButton, &QPushButton::clicked, this, [this] {
        // The button can only be visible with a callback, but an empty one is still skipped.
        if (check_)
            check_();
    });
    // The default asks here; a caller may replace it, as the mail check does.
    confirmWrite = [this](const QString& question) {
        return askYesNo(this, windowTitle(), question);
    };
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    resize(900, 560);
    changes->setFocus();
}

PreviewDialog::~PreviewDialog() = default;

void PreviewDialog::copySql()
{
    // callsNow, when set, gives the current calls instead of those passed to the constructor.
    QGuiApplication::clipboard()->setText(callsNow ? callsNow() : calls_);
    status->setText(QStringLiteral("The calls Write sends are on the clipboard."));
}

bool PreviewDialog::saveUndoScript()
{
    // No chooser or a cancelled one gives an empty path: nothing is written, false is returned.
    const QString path = chooseUndoFile ? chooseUndoFile() : QString();
    if (path.isEmpty())
        return false;
    try {
        // The script is built only once a path is chosen; with no undoScript an empty file is
        // written. A throw is reported and returns false.
        activity::saveFile(path.toStdString(), undoScript_ ? undoScript_() : std::string());
    } catch (const std::exception& e) {
        if (reportError)
            reportError("Save undo script", QString::fromUtf8(e.what()));
        return false;
    }
    status->setText(QStringLiteral("Undo script saved to %1").arg(path));
    return true;
}

void PreviewDialog::offerCheck(std::function<void()> check, int toCheck)
{
    check_ = std::move(check);
    // Visible only for a non-empty callback, enabled only when some company is to be checked.
    checkButton->setVisible(bool(check_));
    checkButton->setEnabled(toCheck > 0);
    checkButton->setToolTip(toCheck > 0 ? QStringLiteral("Check the mail server settings about to be written of the "
                                                         "%1 compan%2 whose server settings change")
                                              .arg(toCheck)
                                              .arg(toCheck == 1 ? "y" : "ies")
                                        : QStringLiteral("No company's mail server settings change"));
}

void PreviewDialog::showCheckOutcomes(const std::map<std::int32_t, CheckOutcome>& outcomes)
{
    // The model points at this copy, so the caller's map may go; each call replaces earlier
    // outcomes.
    outcomes_ = outcomes;
    model_->setOutcomes(&outcomes_);
    const int failed = failedChecks();
    status->setText(QStringLiteral("New settings checked for %1 compan%2: %3 failed, %4 OK.")
                        .arg(outcomes_.size())
                        .arg(outcomes_.size() == 1 ? "y" : "ies")
                        .arg(failed)
                        .arg(int(outcomes_.size()) - failed));
}

int PreviewDialog::failedChecks() const
{
    int failed = 0;
    for (const auto& [entity, outcome] : outcomes_)
        failed += outcome.ok ? 0 : 1;
    return failed;
}

void PreviewDialog::write()
{
    // Asks only when something failed and a confirmWrite is set: 2 failures ask "2 companies' new
    // settings fail the check. Write anyway?".
    if (const int failed = failedChecks(); failed > 0 && confirmWrite) {
        const QString question = failed == 1 ? QStringLiteral("1 company's new settings fail the check. Write anyway?")
                                             : QStringLiteral("%1 companies' new settings fail the check. Write anyway?")
                                                   .arg(failed);
        if (!confirmWrite(question)) {
            // On No the dialog stays open, with nothing accepted.
            status->setText(QStringLiteral("Nothing was written."));
            return;
        }
    }
    accept();
}

}  // namespace app
