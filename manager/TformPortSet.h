// The port dialog: a COM port number and a name in one line, and OK.
#pragma once

#include <QDialog>

class FormPortSet;
class QLineEdit;
class QPushButton;

class TformPortSet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int clientWidth = 420;
    static constexpr int clientHeight = 56;

    explicit TformPortSet(FormPortSet& form, QWidget* parent = nullptr);

private:
    void showState();

    FormPortSet& m_form;
    QLineEdit* m_edtKKMport;
    QLineEdit* m_edtKKMname;
    QPushButton* m_btnOK;
};
