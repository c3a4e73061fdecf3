/*
 * Keeps each table cell on one line and gives a column's text room. KeepCellsOnOneLine turns off
 * wrapping, cuts long texts at the right and installs a CutTextTips filter on the viewport, which
 * is a child of the table and so goes with it. For a cell that is cut, the filter shows the whole
 * text as a tip. WidenColumnsToText sets each shown column to the larger of its cells' and its
 * header's size hint, and only when that is wider than the column is now.
 */
#include "common/chart/TableCells.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QObject>
#include <QTableView>
#include <QToolTip>

#include <algorithm>

namespace {

// Shows a cell's whole text as its tip when the column cuts it.
class CutTextTips : public QObject {
public:
    explicit CutTextTips(QTableView& table) : QObject(&table), FTable(table) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip || watched != FTable.viewport()) return false;
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = FTable.indexAt(help->pos());
        // A cell whose model has its own tip keeps it: returning false lets the view show that
        // tip.
        if (!index.isValid() || !index.data(Qt::ToolTipRole).toString().isEmpty()) return false;
        const QString text = index.data(Qt::DisplayRole).toString();
        // A text fits when its hint is no wider than the column (a hint of 80 in a column of 100).
        // The event is still taken and any tip hidden, so a tip from the cell the mouse just left
        // does not stay up.
        if (FTable.sizeHintForIndex(index).width() <= FTable.columnWidth(index.column()) || text.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        // Passing the cell's rectangle makes Qt hide the tip once the mouse leaves that cell.
        QToolTip::showText(help->globalPos(), text, FTable.viewport(), FTable.visualRect(index));
        return true;
    }

private:
    QTableView& FTable;
};

}  // namespace

void KeepCellsOnOneLine(QTableView& table)
{
    table.setWordWrap(false);
    table.setTextElideMode(Qt::ElideRight);
    table.viewport()->installEventFilter(new CutTextTips(table));
}

void WidenColumnsToText(QTableView& table)
{
    const QAbstractItemModel* model = table.model();
    if (!model) return;
    for (int column = 0; column < model->columnCount(); ++column) {
        if (table.isColumnHidden(column)) continue;
        // (Public on the item view, protected on the table view.)
        int wanted = static_cast<const QAbstractItemView&>(table).sizeHintForColumn(column);
        if (table.horizontalHeader()->isVisible()) wanted = std::max(wanted, table.horizontalHeader()->sectionSizeHint(column));
        if (wanted > table.columnWidth(column)) table.setColumnWidth(column, wanted);
    }
}
