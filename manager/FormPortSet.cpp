// Validation and taking over of one configured port.
#include "FormPortSet.h"

#include "AppMessageBox.h"
#include "ReportList.h"

const QString FormPortSet::CaptionDesign = QStringLiteral("Настройка");
const QString FormPortSet::CaptionAdd = QStringLiteral("Добавление");
const QString FormPortSet::CaptionEdit = QStringLiteral("Редактирование");

FormPortSet::FormPortSet(ReportList& lvVyxSet, QObject* parent)
    : QObject(parent)
    , m_lvVyxSet(lvVyxSet)
{
    setObjectName(QStringLiteral("formPortSet"));
}

// Called before the dialog is shown. The caption set here is the mode that ValidateEntry and
// btnOKClick later act on.
void FormPortSet::prepare(const QString& newCaption, const QString& port, const QString& name)
{
    caption = newCaption;
    edtKKMport = port;
    edtKKMname = name;
    emit changed();
}

bool FormPortSet::ValidateEntry(const QString& port)
{
    if (edtKKMport.trimmed().isEmpty() || edtKKMname.trimmed().isEmpty()) {
        AppMessageBox::show(QStringLiteral("Заполните оба поля"));
        return false;
    }
    // Ports are compared as written: COM05 and COM5 are different entries.
    const bool editing = caption == CaptionEdit;
    // Only the add and edit captions check for duplicates. The design caption accepts any entry
    // with both fields filled.
    if (editing || caption == CaptionAdd) {
        // When editing, the focused row is skipped so an unchanged port does not clash with
        // itself. Adding checks every row.
        const int edited = editing ? m_lvVyxSet.focusedIndex() : -1;
        for (int index = 0; index < m_lvVyxSet.count(); ++index) {
            if (index != edited && m_lvVyxSet.item(index).caption == port) {
                AppMessageBox::show(QStringLiteral("Такой порт уже задан в настройках"));
                return false;
            }
        }
    }
    return true;
}

void FormPortSet::btnOKClick()
{
    // The edit holds only the port number: "5" becomes "COM5", with nothing padded between.
    const QString port = QStringLiteral("COM") + edtKKMport.trimmed();
    if (!ValidateEntry(port))
        return;
    if (caption == CaptionAdd) {
        m_lvVyxSet.append({port.trimmed(), {edtKKMname.trimmed()}});
    } else if (caption == CaptionEdit) {
        // An edit with no selected row changes nothing but still closes the dialog.
        const int selected = m_lvVyxSet.selectedIndex();
        if (selected >= 0) {
            m_lvVyxSet.setCaption(selected, port);
            m_lvVyxSet.setSubItem(selected, 0, edtKKMname.trimmed());
        }
    }
    emit closeRequested();
}
