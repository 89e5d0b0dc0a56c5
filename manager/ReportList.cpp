// Rows, selection and focus of a report-style list.
#include "ReportList.h"

ReportList::ReportList(const QString& objectName, QObject* parent)
    : QObject(parent)
{
    setObjectName(objectName);
}

void ReportList::clear()
{
    m_items.clear();
    // This runs after the rows are gone, so both marks fall to -1. selectionChanged fires only if
    // one of them had been set.
    dropInvalidMarks();
    emit itemsChanged();
}

int ReportList::append(const ReportItem& item)
{
    m_items.append(item);
    emit itemsChanged();
    // The new row always lands last, so its index is the new count minus one. Appending never
    // moves the selected or focused row.
    return count() - 1;
}

void ReportList::replaceAll(const QList<ReportItem>& items)
{
    m_items = items;
    dropInvalidMarks();
    emit itemsChanged();
}

void ReportList::remove(int index)
{
    if (!isValid(index))
        return;
    m_items.removeAt(index);
    // The list forgets the marks of a deleted row; rows after it move up.
    const bool selectionMoved = m_selected >= index || m_focused >= index;
    // With five rows, selected 3 and focused 1, removing row 1 leaves selected 2 and focused -1. A
    // mark below the removed row keeps its value, and if both marks are below it, or both are -1,
    // no selectionChanged is sent.
    if (m_selected == index)
        m_selected = -1;
    else if (m_selected > index)
        --m_selected;
    if (m_focused == index)
        m_focused = -1;
    else if (m_focused > index)
        --m_focused;
    emit itemsChanged();
    if (selectionMoved)
        emit selectionChanged();
}

void ReportList::setCaption(int index, const QString& caption)
{
    if (!isValid(index))
        return;
    m_items[index].caption = caption;
    emit itemsChanged();
}

void ReportList::setSubItem(int index, int subIndex, const QString& text)
{
    if (!isValid(index) || subIndex < 0)
        return;
    QStringList& subItems = m_items[index].subItems;
    // Pads with empty texts until subIndex is a real position. For example, with one sub-item and
    // subIndex 3, three empty texts are appended and the last of them is overwritten.
    while (subItems.size() <= subIndex)
        subItems.append(QString());
    subItems[subIndex] = text;
    emit itemsChanged();
}

void ReportList::setSelectedIndex(int index)
{
    // An out-of-range index clears the mark instead of being ignored. Setting the value it already
    // has sends no signal.
    const int value = isValid(index) ? index : -1;
    if (value == m_selected)
        return;
    m_selected = value;
    emit selectionChanged();
}

void ReportList::setFocusedIndex(int index)
{
    const int value = isValid(index) ? index : -1;
    if (value == m_focused)
        return;
    m_focused = value;
    emit selectionChanged();
}

void ReportList::select(int index)
{
    setSelectedIndex(index);
    // Selection is set first, so a listener to the first selectionChanged still sees the old
    // focused row. One call can emit up to two signals.
    setFocusedIndex(index);
}

void ReportList::dropInvalidMarks()
{
    const int selected = isValid(m_selected) ? m_selected : -1;
    const int focused = isValid(m_focused) ? m_focused : -1;
    // Emits once for both marks together, and only when at least one of them pointed past the
    // rows.
    if (selected == m_selected && focused == m_focused)
        return;
    m_selected = selected;
    m_focused = focused;
    emit selectionChanged();
}
