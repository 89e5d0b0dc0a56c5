// The port dialog's controls, bound to FormPortSet.
#include "TformPortSet.h"

#include "FormPortSet.h"
#include "TFormSet.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

TformPortSet::TformPortSet(FormPortSet& form, QWidget* parent)
    : QDialog(parent)
    , m_form(form)
{
    setObjectName(QStringLiteral("formPortSet"));
    setFont(TFormSet::formFont());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The dialog takes its fixed size, 420 by 56, from the class constants.
    setFixedSize(clientWidth, clientHeight);

    auto* portLabel = new QLabel(QStringLiteral("COM порт:"), this);
    portLabel->setGeometry(8, 19, 68, 16);
    m_edtKKMport = new QLineEdit(this);
    m_edtKKMport->setObjectName(QStringLiteral("edtKKMport"));
    m_edtKKMport->setGeometry(78, 16, 40, 22);
    // The length limit and the validator together admit zero to three digits. An empty field or
    // "007" is accepted as typed.
    m_edtKKMport->setMaxLength(3);
    m_edtKKMport->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), m_edtKKMport));

    auto* nameLabel = new QLabel(QStringLiteral("Имя:"), this);
    nameLabel->setGeometry(128, 19, 32, 16);
    m_edtKKMname = new QLineEdit(this);
    m_edtKKMname->setObjectName(QStringLiteral("edtKKMname"));
    m_edtKKMname->setGeometry(162, 16, 176, 22);

    m_btnOK = new QPushButton(QStringLiteral("OK"), this);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    m_btnOK->setGeometry(346, 14, 66, 26);
    // As the default button, OK is pressed by Enter in either field.
    m_btnOK->setDefault(true);

    // textChanged also fires for setText in showState. That sets the form field to the value it
    // already holds, and showState's own comparison stops the round trip there.
    connect(m_edtKKMport, &QLineEdit::textChanged, this, [this](const QString& text) { m_form.edtKKMport = text; });
    connect(m_edtKKMname, &QLineEdit::textChanged, this, [this](const QString& text) { m_form.edtKKMname = text; });
    connect(m_btnOK, &QPushButton::clicked, &m_form, &FormPortSet::btnOKClick);
    // A close request from the form accepts the dialog rather than rejecting it.
    connect(&m_form, &FormPortSet::closeRequested, this, &QDialog::accept);
    connect(&m_form, &FormPortSet::changed, this, &TformPortSet::showState);
    showState();
}

void TformPortSet::showState()
{
    setWindowTitle(m_form.caption);
    // Text is set only when it differs, so the cursor stays put while the user types.
    if (m_edtKKMport->text() != m_form.edtKKMport)
        m_edtKKMport->setText(m_form.edtKKMport);
    if (m_edtKKMname->text() != m_form.edtKKMname)
        m_edtKKMname->setText(m_form.edtKKMname);
}
