// The OFD form's window: the register's identity and "Найти" on top, the
// OFD server, port and channel, "Отмена" and "Применить", the document
// state, auto-refresh and "Диагностика связи". It shows FormOFD's state and
// forwards the user's actions.
#pragma once

#include <QDialog>

class FormOFD;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TFormOFD : public QDialog
{
    Q_OBJECT
public:
    explicit TFormOFD(FormOFD& form, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void showState();

    FormOFD& m_form;
    QLabel* m_lblKKM;
    QLineEdit* m_edtAdr;
    QLineEdit* m_edtPort;
    QComboBox* m_cbbCh;
    QPlainTextEdit* m_mmo1;
    QCheckBox* m_chkAutoUpdate;
    QPushButton* m_btnTest;
    QPushButton* m_btnDum;
};
