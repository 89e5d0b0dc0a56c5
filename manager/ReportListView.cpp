// The report-style list control.
#include "ReportListView.h"

#include "ReportList.h"

#include <QHeaderView>

ReportListView::ReportListView(ReportList& list, const QList<Column>& columns, QWidget* parent)
    : QTableWidget(parent)
    , m_list(list)
{
    // The control carries the same object name as the list it shows.
    setObjectName(list.objectName());
    setColumnCount(static_cast<int>(columns.size()));
    QStringList headers;
    for (const Column& column : columns)
        headers << column.header;
    setHorizontalHeaderLabels(headers);
    for (int index = 0; index < columns.size(); ++index) {
        setColumnWidth(index, columns.at(index).width);
        // A column of width 0 keeps its place but is hidden, so sub-item n still maps to column
        // n+1.
        setColumnHidden(index, columns.at(index).width == 0);
    }
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(17);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setShowGrid(true);
    setWordWrap(false);

    connect(&m_list, &ReportList::itemsChanged, this, &ReportListView::showItems);
    connect(&m_list, &ReportList::selectionChanged, this, &ReportListView::showSelection);
    // Both signals report back, since a click or a key can change the current cell without
    // changing the selection, or the other way round.
    connect(this, &QTableWidget::itemSelectionChanged, this, &ReportListView::takeSelection);
    connect(this, &QTableWidget::currentCellChanged, this, &ReportListView::takeSelection);
    showItems();
}

void ReportListView::showItems()
{
    // m_updating marks the changes made here, so that takeSelection, reached through the table's
    // own signals, does not write them back into the list.
    m_updating = true;
    const QList<ReportItem>& items = m_list.items();
    setRowCount(static_cast<int>(items.size()));
    for (int row = 0; row < items.size(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            // Column 0 shows the caption and column n shows sub-item n-1. A row with fewer
            // sub-items shows empty text there, since subItem returns an empty string out of
            // range.
            const QString text = column == 0 ? items.at(row).caption : items.at(row).subItem(column - 1);
            QTableWidgetItem* cell = item(row, column);
            // Existing cells are reused and rewritten only when their text differs. Rows dropped
            // by setRowCount take their cells with them.
            if (cell == nullptr)
                setItem(row, column, new QTableWidgetItem(text));
            else if (cell->text() != text)
                cell->setText(text);
        }
    }
    m_updating = false;
    // Rows may have been added or removed, so the marks are drawn again after the cells.
    showSelection();
}

void ReportListView::showSelection()
{
    m_updating = true;
    const int focused = m_list.focusedIndex();
    const int selected = m_list.selectedIndex();
    // NoUpdate moves the current cell without touching the selection, so focus and selection stay
    // independent, as they are in the list.
    if (focused >= 0)
        setCurrentCell(focused, 0, QItemSelectionModel::NoUpdate);
    clearSelection();
    if (selected >= 0)
        selectRow(selected);
    m_updating = false;
}

void ReportListView::takeSelection()
{
    if (m_updating)
        return;
    const QModelIndexList rows = selectionModel()->selectedRows();
    // SingleSelection allows at most one selected row, and none maps to -1. currentRow is -1 when
    // no cell is current, which setFocusedIndex also keeps as -1.
    m_list.setSelectedIndex(rows.isEmpty() ? -1 : rows.first().row());
    m_list.setFocusedIndex(currentRow());
}
