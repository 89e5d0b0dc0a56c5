// The rows of a report-style list of the manager's forms, with its selected
// and focused row, kept apart from the widget that shows them so that the
// handlers can be driven without a display.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

struct ReportItem
{
    QString caption;      // first column
    QStringList subItems; // the following columns, in order

    QString subItem(int index) const { return subItems.value(index); }
    bool operator==(const ReportItem& other) const = default;
};

class ReportList : public QObject
{
    Q_OBJECT
public:
    explicit ReportList(const QString& objectName, QObject* parent = nullptr);

    int count() const { return static_cast<int>(m_items.size()); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const QList<ReportItem>& items() const { return m_items; }
    // The row at index; an empty item when index is out of range.
    ReportItem item(int index) const { return m_items.value(index); }

    void clear();
    // Returns the index of the new row.
    int append(const ReportItem& item);
    void replaceAll(const QList<ReportItem>& items);
    void remove(int index);
    void setCaption(int index, const QString& caption);
    // Fills missing sub-items with empty texts up to index.
    void setSubItem(int index, int subIndex, const QString& text);

    // -1 when none. Changing the rows keeps an index only while it is valid.
    int selectedIndex() const { return m_selected; }
    int focusedIndex() const { return m_focused; }
    void setSelectedIndex(int index);
    void setFocusedIndex(int index);
    // Selects and focuses the row, as a click on it does.
    void select(int index);

signals:
    void itemsChanged();
    void selectionChanged();

private:
    bool isValid(int index) const { return index >= 0 && index < count(); }
    void dropInvalidMarks();

    QList<ReportItem> m_items;
    int m_selected = -1;
    int m_focused = -1;
};
