// A report-style list control (rows with columns, whole-row selection, grid
// lines) that shows a ReportList and reports the user's selection back.
#pragma once

#include <QList>
#include <QStringList>
#include <QTableWidget>

class ReportList;

class ReportListView : public QTableWidget
{
    Q_OBJECT
public:
    struct Column
    {
        QString header;
        int width; // 0 hides the column
    };

    ReportListView(ReportList& list, const QList<Column>& columns, QWidget* parent = nullptr);

private:
    void showItems();
    void showSelection();
    void takeSelection();

    ReportList& m_list;
    bool m_updating = false;
};
