#include "grid_view.h"

#include "editing/grid_model.h"

#include <QAbstractProxyModel>
#include <QComboBox>
#include <QHeaderView>

#include <algorithm>
#include <array>

namespace app {

void GridView::fitColumnsToContents()
{
    // Over every row of the data source, those the find box hides too: a
    // find does not change the widths.
    QAbstractItemModel* shown = model();
    if (auto* proxy = qobject_cast<QAbstractProxyModel*>(shown))
        shown = proxy->sourceModel();
    auto* source = qobject_cast<editing::GridDataSource*>(shown);
    if (!source) {
        resizeColumnsToContents();
        return;
    }
    const int rows = source->rowCount();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QFontMetrics fm(option.font);
    const QFontMetricsF fmf(option.font);
    std::array<qreal, 128> advance{};
    for (int c = 32; c < 128; ++c)
        advance[std::size_t(c)] = fmf.horizontalAdvance(QChar(c));
    auto exact = [&](const QString& text) {
        int widest = 0;
        for (const QString& line : text.split('\n'))
            widest = std::max(widest, fm.horizontalAdvance(line));
        return widest;
    };
    // The widest line of a text as the delegate lays it out, gauged from the
    // characters' own advances: near enough to pick the few worth measuring.
    auto gauge = [&](std::string_view text) -> qreal {
        text = text.substr(0, editing::kCellChars);  // what a cell shows of it
        qreal widest = 0, line = 0;
        for (const char c : text) {
            const auto ch = static_cast<unsigned char>(c);
            if (ch == '\n') {
                widest = std::max(widest, line);
                line = 0;
            } else if (ch >= 128) {
                return exact(editing::cellText(text));
            } else if (ch >= 32) {
                line += advance[ch];
            }
        }
        return std::max(widest, line);
    };
    for (int c = 0; c < source->columnCount(); ++c) {
        QAbstractItemDelegate* delegate = itemDelegateForColumn(c);
        if (!delegate)
            delegate = itemDelegate();
        std::vector<int> candidates;
        const int field = source->fieldOf(c);
        const auto editor = source->columns()[std::size_t(c)]->editor;
        if (rows > 0 && field >= 0 && (editor == editing::GridColumn::Editor::Text || editor == editing::GridColumn::Editor::Memo)) {
            std::vector<qreal> gauged(static_cast<std::size_t>(rows));
            qreal most = 0;
            for (int r = 0; r < rows; ++r) {
                const auto v = source->cellValue(r, c);
                gauged[std::size_t(r)] = v ? gauge(*v) : 0;
                most = std::max(most, gauged[std::size_t(r)]);
            }
            // Kerning and rounding move a text by a pixel or so: measure one text
            // of each width that comes this close, then let the delegate size
            // the widest.
            constexpr qreal kSlack = 3;
            std::vector<qreal> measured;
            int widest = -1, widestRow = 0;
            for (int r = 0; r < rows; ++r) {
                const qreal g = gauged[std::size_t(r)];
                if (g + kSlack < most || std::find(measured.begin(), measured.end(), g) != measured.end())
                    continue;
                measured.push_back(g);
                const auto v = source->cellValue(r, c);
                const int w = v ? exact(editing::cellText(*v)) : 0;
                if (w > widest) {
                    widest = w;
                    widestRow = r;
                }
            }
            candidates.push_back(widestRow);
        } else if (editor == editing::GridColumn::Editor::CheckBox) {
            if (rows > 0)
                candidates.push_back(0);  // every tick box is the same size
        } else {
            // A list shows one of a few texts: one cell of each.
            QStringList seen;
            for (int r = 0; r < rows; ++r)
                if (const QString text = source->index(r, c).data().toString(); !seen.contains(text)) {
                    seen << text;
                    candidates.push_back(r);
                }
        }
        int content = 0;
        for (int r : candidates)
            content = std::max(content, delegate->sizeHint(option, source->index(r, c)).width());
        if (rows > 0 && showGrid())
            content += 1;
        setColumnWidth(c, std::max(content, horizontalHeader()->sectionSizeHint(c)));
    }
}

QWidget* TlsComboDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* box = new QComboBox(parent);
    box->addItems(editing::tlsTypeNames());
    return box;
}

void TlsComboDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    bool ok = false;
    const int i = index.data(Qt::EditRole).toString().toInt(&ok);
    static_cast<QComboBox*>(editor)->setCurrentIndex(ok && i >= 0 && i <= 3 ? i : -1);
}

void TlsComboDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    const int i = static_cast<QComboBox*>(editor)->currentIndex();
    if (i >= 0)
        model->setData(index, QString::number(i), Qt::EditRole);
}

}  // namespace app
