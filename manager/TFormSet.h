// The manager's main window: service control, COM ports and configured
// ports in three groups on the left, the log view mmo1 on the right (shown
// with Ctrl+R). It shows FormSet's state and forwards the user's actions.
#pragma once

#include <QFont>
#include <QWidget>

class FormSet;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class ReportListView;

class TFormSet : public QWidget
{
    Q_OBJECT
public:
    explicit TFormSet(FormSet& form, QWidget* parent = nullptr);
    ~TFormSet() override;

    // The forms' font: a plain sans face, 12 pixels high.
    static QFont formFont();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildServiceGroup();
    void buildPortsGroup();
    void buildConfiguredGroup();
    void showState();
    QPushButton* makeButton(QWidget* parent, const char* objectName, const QString& text, const QRect& geometry);

    FormSet& m_form;
    bool m_shown = false;
    bool m_closed = false;
    QLabel* m_lblName = nullptr;
    QLabel* m_lblVyxStat = nullptr;
    QLineEdit* m_edtPath = nullptr;
    QCheckBox* m_chkAuto = nullptr;
    QCheckBox* m_chkOnlyRuvo = nullptr;
    QPushButton* m_btnInstall = nullptr;
    QPushButton* m_btnUninstall = nullptr;
    QPushButton* m_btnCheckCom = nullptr;
    QPushButton* m_btnTestOFD = nullptr;
    QPlainTextEdit* m_mmo1 = nullptr;
    ReportListView* m_lvPortsVyx = nullptr;
    ReportListView* m_lvVyxSet = nullptr;
    ReportListView* m_lvPorts2 = nullptr;
};
