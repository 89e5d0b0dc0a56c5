// The OFD form's controls, bound to FormOFD.
#include "TFormOFD.h"

#include "FormOFD.h"
#include "TFormSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>

TFormOFD::TFormOFD(FormOFD& form, QWidget* parent)
    : QDialog(parent)
    , m_form(form)
{
    setObjectName(QStringLiteral("FormOFD"));
    setFont(TFormSet::formFont());
    // A fixed-size dialog with a title and a close button only, with no minimise or maximise
    // button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(FormOFD::clientWidth, FormOFD::clientHeight);
    setWindowTitle(FormOFD::Caption);

    auto* top = new QFrame(this);
    top->setFrameShape(QFrame::NoFrame);
    // A 48-pixel strip across the top holds the register label and the "Найти" button.
    top->setGeometry(0, 0, FormOFD::clientWidth, 48);
    m_lblKKM = new QLabel(QStringLiteral("РУВО-Ф (№ 0000000000000000) "), top);
    m_lblKKM->setObjectName(QStringLiteral("lblKKM"));
    m_lblKKM->setGeometry(8, 14, 256, 18);
    auto* btnBeep = new QPushButton(QStringLiteral("Найти"), top);
    btnBeep->setObjectName(QStringLiteral("btnBeep"));
    btnBeep->setGeometry(272, 10, 83, 28);

    // Places a caption label at x 8 and its control at x 148, one row per call. The label sits 3
    // pixels lower than the 22-pixel control so the texts line up; y 56 puts the label at 59.
    const auto field = [this](const QString& caption, int y, QWidget* control) {
        auto* label = new QLabel(caption, this);
        label->setGeometry(8, y + 3, 136, 16);
        control->setGeometry(148, y, 207, 22);
    };
    m_edtAdr = new QLineEdit(this);
    m_edtAdr->setObjectName(QStringLiteral("edtAdr"));
    field(QStringLiteral("Адрес ОФД"), 56, m_edtAdr);
    m_edtPort = new QLineEdit(this);
    m_edtPort->setObjectName(QStringLiteral("edtPort"));
    field(QStringLiteral("Порт ОФД"), 86, m_edtPort);
    m_cbbCh = new QComboBox(this);
    m_cbbCh->setObjectName(QStringLiteral("cbbCh"));
    // The items keep the order of FormOFD::Channels, so the combo's index is an index into that
    // list, which is what cbbChIndex holds.
    m_cbbCh->addItems(FormOFD::Channels);
    field(QStringLiteral("Канал обмена с ОФД"), 116, m_cbbCh);

    auto* btnCanc = new QPushButton(QStringLiteral("Отмена"), this);
    btnCanc->setObjectName(QStringLiteral("btnCanc"));
    btnCanc->setGeometry(8, 150, 170, 28);
    auto* btnOk = new QPushButton(QStringLiteral("Применить"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(185, 150, 170, 28);

    m_mmo1 = new QPlainTextEdit(this);
    m_mmo1->setObjectName(QStringLiteral("mmo1"));
    m_mmo1->setGeometry(8, 188, 347, 82);
    m_mmo1->setReadOnly(true);
    m_mmo1->setLineWrapMode(QPlainTextEdit::NoWrap);

    m_chkAutoUpdate = new QCheckBox(QStringLiteral("Авто-обновление состояния документов"), this);
    m_chkAutoUpdate->setObjectName(QStringLiteral("chkAutoUpdate"));
    m_chkAutoUpdate->setGeometry(8, 278, 347, 20);

    m_btnTest = new QPushButton(this);
    m_btnTest->setObjectName(QStringLiteral("btnTest"));
    m_btnTest->setGeometry(8, 308, 347, 51);

    // Outside the visible area: takes the focus so that no visible control
    // starts focused.
    m_btnDum = new QPushButton(this);
    m_btnDum->setObjectName(QStringLiteral("btnDum"));
    m_btnDum->setGeometry(-500, 0, 75, 25);

    // textEdited fires only for the user's edits, not for setText in showState, so writing the
    // form here does not echo back from showState.
    connect(m_edtAdr, &QLineEdit::textEdited, this, [this](const QString& text) { m_form.edtAdr = text; });
    connect(m_edtPort, &QLineEdit::textEdited, this, [this](const QString& text) { m_form.edtPort = text; });
    // activated fires only on the user's choice, not on setCurrentIndex in showState.
    connect(m_cbbCh, &QComboBox::activated, this, [this](int index) { m_form.cbbChIndex = index; });
    // clicked fires only for the user's click. The new state is stored before chkAutoUpdateClick
    // runs, so the handler sees it.
    connect(m_chkAutoUpdate, &QCheckBox::clicked, this, [this](bool checked) {
        m_form.chkAutoUpdate = checked;
        m_form.chkAutoUpdateClick();
    });
    connect(btnBeep, &QPushButton::clicked, &m_form, &FormOFD::btnBeepClick);
    connect(btnOk, &QPushButton::clicked, &m_form, &FormOFD::btnOkClick);
    connect(btnCanc, &QPushButton::clicked, &m_form, &FormOFD::btnCancClick);
    connect(m_btnTest, &QPushButton::clicked, &m_form, &FormOFD::btnTestClick);
    // A close request from the form rejects the dialog. That goes through done, so FormClose still
    // runs.
    connect(&m_form, &FormOFD::closeRequested, this, &QDialog::reject);
    connect(&m_form, &FormOFD::showWindowRequested, this, [this] {
        show();
        raise();
    });
    // Every change in the form redraws all controls from its fields.
    connect(&m_form, &FormOFD::changed, this, &TFormOFD::showState);
    showState();
}

void TFormOFD::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system rather than from show(). Only a show
    // made by the program runs FormShow and moves the focus to the hidden button.
    if (event->spontaneous())
        return;
    m_form.FormShow();
    m_btnDum->setFocus();
}

// Every way of closing the dialog (close button, Escape, "Отмена") ends here.
void TFormOFD::done(int result)
{
    // FormClose runs before the base class hides the dialog and sets its result.
    m_form.FormClose();
    QDialog::done(result);
}

void TFormOFD::showState()
{
    m_lblKKM->setText(m_form.lblKKM);
    // Text is set only when it differs, because setText would move the cursor of a field the user
    // is typing in.
    if (m_edtAdr->text() != m_form.edtAdr)
        m_edtAdr->setText(m_form.edtAdr);
    if (m_edtPort->text() != m_form.edtPort)
        m_edtPort->setText(m_form.edtPort);
    m_cbbCh->setCurrentIndex(m_form.cbbChIndex);
    // The form keeps the memo as a list of lines; they are joined with newlines and compared as a
    // whole before being replaced.
    const QString memo = m_form.mmo1.join(QLatin1Char('\n'));
    if (m_mmo1->toPlainText() != memo)
        m_mmo1->setPlainText(memo);
    m_chkAutoUpdate->setChecked(m_form.chkAutoUpdate);
    if (m_btnTest->text() != m_form.btnTestCaption) {
        m_btnTest->setText(m_form.btnTestCaption);
        // The report call blocks without processing events.
        if (m_btnTest->isVisible())
            m_btnTest->repaint();
    }
    // The enabled state is applied on every change, independently of the caption.
    m_btnTest->setEnabled(m_form.btnTestEnabled);
}
