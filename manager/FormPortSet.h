// The port dialog's state and handlers: one configured port being added to
// or edited in the main form's list of configured ports.
#pragma once

#include <QObject>
#include <QString>

class ReportList;

class FormPortSet : public QObject
{
    Q_OBJECT
public:
    static const QString CaptionDesign; // "Настройка"
    static const QString CaptionAdd;    // "Добавление"
    static const QString CaptionEdit;   // "Редактирование"

    // lvVyxSet is the main form's list; the dialog reads and changes it.
    explicit FormPortSet(ReportList& lvVyxSet, QObject* parent = nullptr);

    // The dialog's caption tells the mode; the two edits hold the entry.
    QString caption = CaptionDesign;
    QString edtKKMport;
    QString edtKKMname;

    // Sets caption and edits at once (before the dialog is shown).
    void prepare(const QString& newCaption, const QString& port, const QString& name);

    // Whether port ("COM" + the port edit) may be taken; says why not.
    bool ValidateEntry(const QString& port);
    // Takes the entry into the list and asks to close, or leaves the dialog
    // open after a refusal.
    void btnOKClick();

signals:
    void changed();
    void closeRequested();

private:
    ReportList& m_lvVyxSet;
};
