/*
 * Shows the transmission list as a sortable table and writes it to a text file. Each row stores
 * its transmission's index, so sorting reorders rows and reads their values back through that
 * index, never from the cell text. A header click flips that column's sort state and re-sorts the
 * rows with TransmissionLess. The window's placement and column widths are loaded when it is built
 * and saved in done, whichever button closes it.
 */
#include "station/windows/TransHistoFrm.h"

#include "common/DateTime.h"
#include "common/FileUtils.h"
#include "common/Prompt.h"
#include "common/StatusStore.h"
#include "station/link/Transmission.h"
#include "station/windows/DialogParts.h"

#include <QCollator>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Same order as the header labels and the width table; Compare and the sort state array are
// indexed by these values.
enum Column { ColDate, ColDuration, ColErrors, ColEnd, ColScenarios, ColBytes, ColSpeed, ColMaxSpeed };

// -1, 0 or 1 in the natural order (small first) of the column's value.
int Compare(const TTransmission& a, const TTransmission& b, int column)
{
    // Every numeric column is compared as a double, so integer counts and times share one helper.
    auto sign = [](double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); };
    switch (column) {
    case ColDate: return sign(a.StartTime, b.StartTime);
    case ColDuration: return sign(a.GetDuration(), b.GetDuration());
    case ColErrors: return sign(a.Errors, b.Errors);
    case ColEnd: {
        // Built once on first use; case-insensitive, so "done" and "Done" compare equal, and the
        // raw result is reduced to -1, 0 or 1.
        static const QCollator collator = [] {
            QCollator c;
            c.setCaseSensitivity(Qt::CaseInsensitive);
            return c;
        }();
        int r = collator.compare(AnsiToQString(a.GetEndStatusText()), AnsiToQString(b.GetEndStatusText()));
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case ColScenarios: return sign(a.EventCount, b.EventCount);
    case ColBytes: return sign(a.Bytes, b.Bytes);
    // Truncated first: speeds 12.3 and 12.9 compare equal, so the stable sort keeps their current
    // relative order.
    case ColSpeed: return sign(std::trunc(a.GetSpeed()), std::trunc(b.GetSpeed()));
    case ColMaxSpeed: return sign(std::trunc(a.MaxSpeed), std::trunc(b.MaxSpeed));
    default: return 0;
    }
}

}  // namespace

bool TransmissionLess(const TTransmission& a, const TTransmission& b, int column, int state)
{
    // Any other state, such as 0 for a column never clicked, makes no row less than another, so a
    // sort leaves the order unchanged.
    if (state != 1 && state != 2) return false;
    int natural = Compare(a, b, column);
    // State 1 puts the largest first, except the end status which reads A to Z.
    bool largestFirst = (column == ColEnd) ? (state == 2) : (state == 1);
    return largestFirst ? natural > 0 : natural < 0;
}

TTransHistoFrm::TTransHistoFrm(TTransmissionList& transmissions, TStatusConfig* statusConfig, QWidget* parent)
    : QDialog(parent), transmissions_(transmissions), statusConfig_(statusConfig)
{
    setObjectName("TransHistoFrm");
    setWindowTitle("Transmission historic");
    NbTransLbl = new QLabel(QString::number(transmissions.Count()), this);
    NbTransLbl->setObjectName("NbTransLbl");
    TransListView = new QTreeWidget(this);
    TransListView->setObjectName("TransListView");
    TransListView->setRootIsDecorated(false);
    TransListView->setHeaderLabels(
        {"Date / Time", "Duration", "Errors", "End Trans.", "Scenarios", "Bytes", "Speed", "Max spd."});
    const int widths[] = {105, 70, 45, 70, 60, 60, 75, 75};
    for (int c = 0; c < 8; ++c) TransListView->setColumnWidth(c, widths[c]);
    TransListView->header()->setSectionsClickable(true);
    connect(TransListView->header(), &QHeaderView::sectionClicked, this, &TTransHistoFrm::TransListViewColumnClick);

    for (int i = 0; i < transmissions.Count(); ++i) {
        const TTransmission& t = *transmissions.Item(i);
        QStringList texts{AnsiToQString(ShortDateText(t.StartTime) + " " + TimeText(t.StartTime)),
                          AnsiToQString(FormatDateTime("hh:nn:ss", t.GetDuration())),
                          QString::number(t.Errors),
                          AnsiToQString(t.GetEndStatusText()),
                          QString::number(t.EventCount),
                          QString::number(t.Bytes),
                          AnsiToQString(t.GetSpeedText()),
                          AnsiToQString(t.GetMaxSpeedText())};
        auto* row = new QTreeWidgetItem(TransListView, texts);
        // The index into transmissions_ travels with the row through every sort;
        // TransListViewColumnClick and RowOrder read it back.
        row->setData(0, Qt::UserRole, i);
    }

    auto* save = new QPushButton("Save...", this);
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    auto* help = new QPushButton("&Help", this);
    help->setObjectName("HelpBtn");
    auto* bottom = new QHBoxLayout;  // right-aligned, 8 pixels apart
    bottom->setSpacing(8);
    bottom->addStretch();
    for (QPushButton* b : {save, ok, cancel, help}) bottom->addWidget(b);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Number of transmissions :", this));
    top->addWidget(NbTransLbl);
    top->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(TransListView);
    layout->addLayout(bottom);

    connect(save, &QPushButton::clicked, this, [this] {
        QString name = QFileDialog::getSaveFileName(this, QString(), QString(), "Text files (*.txt)");
        // An empty name means the file dialog was cancelled, so nothing is written and no warning
        // is shown.
        if (!name.isEmpty() && !SaveTo(QStringToFileName(name))) ShowWarning(AnsiToQString("Unable to write the file ") + name);
    });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // OnHelp may be unset, in which case the button does nothing.
    connect(help, &QPushButton::clicked, this, [this] { if (OnHelp) OnHelp(110); });

    // The window is fitted first, so a stored placement, when there is one, overrides the fitted
    // size.
    FitWindowToContents(this);
    if (statusConfig_) {
        statusConfig_->LoadControlPlacement(this, "TransHistoFrm");
        statusConfig_->LoadListViewColumns(TransListView, "TransHistoFrm_Col");
    }
}

void TTransHistoFrm::TransListViewColumnClick(int column)
{
    // Also keeps the sortState_ index within the eight columns.
    if (column < 0 || column >= 8) return;
    int& state = sortState_[size_t(column)];
    // A column in state 0 or 2 goes to 1, and one in state 1 goes to 2, so repeated clicks
    // alternate the direction.
    state = state == 1 ? 2 : 1;
    std::vector<QTreeWidgetItem*> rows;
    while (TransListView->topLevelItemCount() > 0) rows.push_back(TransListView->takeTopLevelItem(0));
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* x, QTreeWidgetItem* y) {
        return TransmissionLess(*transmissions_.Item(x->data(0, Qt::UserRole).toInt()),
                                *transmissions_.Item(y->data(0, Qt::UserRole).toInt()), column, state);
    });
    for (QTreeWidgetItem* row : rows) TransListView->addTopLevelItem(row);
}

// Returns transmission indexes in the order the rows are shown now.
std::vector<int> TTransHistoFrm::RowOrder() const
{
    std::vector<int> order;
    for (int r = 0; r < TransListView->topLevelItemCount(); ++r)
        order.push_back(TransListView->topLevelItem(r)->data(0, Qt::UserRole).toInt());
    return order;
}

bool TTransHistoFrm::SaveTo(const std::string& fileName)
{
    // Each AppendToHistory appends, so any old file is removed first; if it cannot be removed,
    // nothing is written.
    if (!DeleteFileIfExists(fileName)) return false;
    bool ok = true;
    // The call comes before && so every transmission is still written after a failure. Rows are
    // written in list order, not in the sorted order shown.
    for (int i = 0; i < transmissions_.Count(); ++i) ok = transmissions_.Item(i)->AppendToHistory(fileName) && ok;
    return ok;
}

void TTransHistoFrm::done(int result)
{
    // Done here rather than in accept, so OK, Cancel and Escape all keep the placement and column
    // widths.
    if (statusConfig_) {
        statusConfig_->SaveFormPlacement(this, "TransHistoFrm");
        statusConfig_->SaveListViewColumns(TransListView, "TransHistoFrm_Col");
    }
    QDialog::done(result);
}
