#pragma once
// Tables of values (dates, numbers) as the windows show them: each cell on one line. A column is
// widened to its widest text; a text that still does not fit (a column the user narrowed) is cut
// with "..." and shows whole as the cell's tip.
class QTableView;

// Set once on a table: no wrapping, cut texts end in "...", and their tip is the whole text.
void KeepCellsOnOneLine(QTableView& table);
// Widens every shown column whose header or cells need more room than it has (never narrows one).
void WidenColumnsToText(QTableView& table);
