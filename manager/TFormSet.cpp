// The main window's controls, bound to FormSet.
#include "TFormSet.h"

#include "FormSet.h"
#include "ReportListView.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

TFormSet::TFormSet(FormSet& form, QWidget* parent)
    : QWidget(parent)
    , m_form(form)
{
    setObjectName(QStringLiteral("FormSet"));
    setFont(formFont());
    // A fixed-size top-level window with a system menu and minimise and close buttons, but no
    // maximise button.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
        Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // The groups stack down the left at y 8, 164 and 432. Each ends before the next begins: 8+150
    // = 158 and 164+262 = 426.
    buildServiceGroup();
    buildPortsGroup();
    buildConfiguredGroup();

    m_mmo1 = new QPlainTextEdit(this);
    m_mmo1->setObjectName(QStringLiteral("mmo1"));
    // The log fills the window's height between two 8-pixel margins.
    m_mmo1->setGeometry(FormSet::mmo1Left, 8, FormSet::mmo1Width, FormSet::clientHeight - 16);
    m_mmo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_mmo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_mmo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    m_lvPorts2 = new ReportListView(m_form.lvPorts2,
        {{QStringLiteral("Номер"), 60}, {QStringLiteral("Имя"), 150}, {QStringLiteral("Скорость"), 60},
            {QStringLiteral("Состояние"), 80}, {QStringLiteral("Модель"), 100}},
        this);
    // It shares the log's left edge, 400 pixels down.
    m_lvPorts2->setGeometry(FormSet::mmo1Left, 400, 400, 120);
    // Created hidden; it still follows m_form.lvPorts2 through its own connections.
    m_lvPorts2->setVisible(false);

    connect(&m_form, &FormSet::changed, this, &TFormSet::showState);
    // Installed on the whole application, so eventFilter sees key presses for every child control
    // first. The destructor removes it again.
    qApp->installEventFilter(this);
    // Draws the form's current state once, before any change has been signalled.
    showState();
}

TFormSet::~TFormSet()
{
    qApp->removeEventFilter(this);
}

QFont TFormSet::formFont()
{
    // If this face is missing, the SansSerif hint steers font matching to another sans face. The
    // size is set in pixels, so it does not scale with the screen's DPI the way a point size
    // would.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    return font;
}

QPushButton* TFormSet::makeButton(QWidget* parent, const char* objectName, const QString& text, const QRect& geometry)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setGeometry(geometry);
    return button;
}

void TFormSet::buildServiceGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Управление Vyx"), this);
    group->setObjectName(QStringLiteral("GroupBox3"));
    group->setGeometry(FormSet::groupBox3Left, 8, FormSet::groupBox3Width, 150);

    const auto label = [group](const QString& text, int y) {
        auto* caption = new QLabel(text, group);
        caption->setGeometry(12, y, 124, 16);
        return caption;
    };
    label(QStringLiteral("Имя службы:"), 22);
    m_lblName = new QLabel(group);
    m_lblName->setObjectName(QStringLiteral("lblName"));
    m_lblName->setGeometry(138, 22, 390, 16);

    label(QStringLiteral("Состояние службы:"), 44);
    m_lblVyxStat = new QLabel(group);
    m_lblVyxStat->setObjectName(QStringLiteral("lblVyxStat"));
    m_lblVyxStat->setGeometry(138, 44, 390, 16);
    // A copy of the form font that differs only in weight, used for the service state.
    QFont bold = formFont();
    bold.setBold(true);
    m_lblVyxStat->setFont(bold);

    label(QStringLiteral("Путь:"), 67);
    m_edtPath = new QLineEdit(group);
    m_edtPath->setObjectName(QStringLiteral("edtPath"));
    m_edtPath->setGeometry(138, 64, 390, 22);
    m_edtPath->setReadOnly(true);

    label(QStringLiteral("Тип запуска:"), 94);
    m_chkAuto = new QCheckBox(QStringLiteral("Автоматичеки"), group);
    m_chkAuto->setObjectName(QStringLiteral("chkAuto"));
    m_chkAuto->setGeometry(138, 92, 200, 20);
    // toggled also fires when showState calls setChecked, which writes the form's own value back
    // to it.
    connect(m_chkAuto, &QCheckBox::toggled, this, [this](bool checked) { m_form.chkAuto = checked; });

    m_btnInstall = makeButton(group, "btnInstall", QStringLiteral("Установить"), {12, 116, 124, 26});
    m_btnUninstall = makeButton(group, "btnUninstall", QStringLiteral("Удалить"), {142, 116, 124, 26});
    QPushButton* btnStart = makeButton(group, "btnStart", QStringLiteral("Запустить"), {272, 116, 124, 26});
    QPushButton* btnStop = makeButton(group, "btnStop", QStringLiteral("Остановить"), {402, 116, 124, 26});
    connect(m_btnInstall, &QPushButton::clicked, &m_form, &FormSet::btnInstallClick);
    connect(m_btnUninstall, &QPushButton::clicked, &m_form, &FormSet::btnUninstallClick);
    connect(btnStart, &QPushButton::clicked, &m_form, &FormSet::btnStartClick);
    connect(btnStop, &QPushButton::clicked, &m_form, &FormSet::btnStopClick);
}

void TFormSet::buildPortsGroup()
{
    auto* group = new QGroupBox(QStringLiteral("COM порты"), this);
    group->setObjectName(QStringLiteral("GroupBox5"));
    group->setGeometry(FormSet::groupBox3Left, 164, FormSet::groupBox3Width, 262);

    // Sits in the group's caption line, right of the caption.
    m_chkOnlyRuvo = new QCheckBox(QStringLiteral("Показать только порты РУВО"), group);
    m_chkOnlyRuvo->setObjectName(QStringLiteral("chkOnlyRuvo"));
    m_chkOnlyRuvo->setGeometry(300, 0, 230, 18);
    connect(m_chkOnlyRuvo, &QCheckBox::toggled, this, [this](bool checked) { m_form.chkOnlyRuvo = checked; });

    // The speed column has width 0 and is hidden but still takes sub-item 1, so Состояние shows
    // sub-item 2 and Назначение sub-item 3.
    m_lvPortsVyx = new ReportListView(m_form.lvPortsVyx,
        {{QStringLiteral("Порт"), 60}, {QStringLiteral("Имя"), 150}, {QStringLiteral("Скорость"), 0},
            {QStringLiteral("Состояние"), 80}, {QStringLiteral("Назначение"), 215}},
        group);
    m_lvPortsVyx->setGeometry(8, 22, 525, 194);

    m_btnCheckCom = makeButton(group, "btnCheckCom", QStringLiteral("1. Определить порты"), {8, 224, 169, 28});
    QPushButton* btnSetVyxPorts =
        makeButton(group, "btnSetVyxPorts", QStringLiteral("2. Подключить порты Vyx"), {186, 224, 169, 28});
    m_btnTestOFD = makeButton(group, "btnTestOFD", QStringLiteral("3. Настроить ККМ"), {364, 224, 169, 28});
    // These two handlers are optional. A click while one is unset does nothing.
    connect(m_btnCheckCom, &QPushButton::clicked, this, [this] {
        if (m_form.checkComHandler)
            m_form.checkComHandler();
    });
    connect(btnSetVyxPorts, &QPushButton::clicked, &m_form, &FormSet::btnSetVyxPortsClick);
    connect(m_btnTestOFD, &QPushButton::clicked, this, [this] {
        if (m_form.testOfdHandler)
            m_form.testOfdHandler();
    });
}

void TFormSet::buildConfiguredGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Подключенные порты"), this);
    group->setObjectName(QStringLiteral("GroupBox4"));
    group->setGeometry(FormSet::groupBox3Left, 432, FormSet::groupBox3Width, 209);

    m_lvVyxSet =
        new ReportListView(m_form.lvVyxSet, {{QStringLiteral("Порт"), 60}, {QStringLiteral("Имя"), 444}}, group);
    m_lvVyxSet->setGeometry(8, 22, 525, 142);
    // The row and column of the double click are dropped; the form is called with no arguments.
    connect(m_lvVyxSet, &QTableWidget::cellDoubleClicked, &m_form, [this] { m_form.lvVyxSetDblClick(); });

    QPushButton* btnEdit = makeButton(group, "btnEdit", QStringLiteral("Редактировать"), {8, 172, 125, 28});
    QPushButton* btnDel = makeButton(group, "btnDel", QStringLiteral("Удалить"), {141, 172, 125, 28});
    QPushButton* btnAdd = makeButton(group, "btnAdd", QStringLiteral("Добавить"), {274, 172, 125, 28});
    QPushButton* btnSave = makeButton(group, "btnSave", QStringLiteral("Сохранить"), {408, 172, 125, 28});
    // Edit, delete and add share one handler and are told apart by the PortButton value.
    connect(btnEdit, &QPushButton::clicked, &m_form, [this] { m_form.btnEditClick(FormSet::PortButton::btnEdit); });
    connect(btnDel, &QPushButton::clicked, &m_form, [this] { m_form.btnEditClick(FormSet::PortButton::btnDel); });
    connect(btnAdd, &QPushButton::clicked, &m_form, [this] { m_form.btnEditClick(FormSet::PortButton::btnAdd); });
    connect(btnSave, &QPushButton::clicked, &m_form, &FormSet::btnSaveClick);
}

void TFormSet::showState()
{
    setWindowTitle(m_form.caption);
    // The width is read from the form on each change, so it can follow the form's state. The
    // height stays FormSet::clientHeight.
    setFixedSize(m_form.clientWidth, FormSet::clientHeight);
    m_lblName->setText(m_form.lblName);
    m_lblVyxStat->setText(m_form.lblVyxStat);
    // The label's own palette is copied and only its text colour changed, so the label's other
    // colours are left as they are.
    QPalette palette = m_lblVyxStat->palette();
    palette.setColor(QPalette::WindowText, m_form.lblVyxStatColor);
    m_lblVyxStat->setPalette(palette);
    m_edtPath->setText(m_form.edtPath);
    m_chkAuto->setChecked(m_form.chkAuto);
    m_chkOnlyRuvo->setChecked(m_form.chkOnlyRuvo);
    m_btnCheckCom->setEnabled(m_form.btnCheckComEnabled);
    m_btnTestOFD->setEnabled(m_form.btnTestOFDEnabled);
    // The handlers sleep without processing events; a changed caption is
    // painted at once so that "Подождите..." shows during the wait.
    for (auto [button, text] :
        {std::pair{m_btnInstall, m_form.btnInstallCaption}, std::pair{m_btnUninstall, m_form.btnUninstallCaption},
            std::pair{m_btnCheckCom, m_form.btnCheckComCaption}, std::pair{m_btnTestOFD, m_form.btnTestOFDCaption}}) {
        // Comparing first means a caption is set and repainted only when it actually changes, not
        // on every state change.
        if (button->text() != text) {
            button->setText(text);
            if (button->isVisible())
                button->repaint();
        }
    }
    // The log's visibility comes from the form, and it is refilled whether shown or not.
    m_mmo1->setVisible(m_form.mmo1Visible);
    const QString memo = m_form.mmo1.join(QLatin1Char('\n'));
    if (m_mmo1->toPlainText() != memo)
        m_mmo1->setPlainText(memo);
}

void TFormSet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show runs FormShow; showing the window again after it was hidden or minimised
    // does not.
    if (m_shown)
        return;
    m_shown = true;
    m_form.FormShow();
}

void TFormSet::closeEvent(QCloseEvent* event)
{
    // m_closed makes FormClose run at most once, however many close events arrive.
    if (!m_closed) {
        m_closed = true;
        m_form.FormClose();
    }
    QWidget::closeEvent(event);
}

// Sees every key press in this window before the control with the focus
// does, so that Ctrl+R and Ctrl+E work whatever has the focus.
bool TFormSet::eventFilter(QObject* watched, QEvent* event)
{
    // Every branch returns false, so each key still reaches its control as well; the form only
    // observes the presses.
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Key presses for other windows, such as the dialogs, are passed by.
    if (widget == nullptr || widget->window() != this)
        return false;
    // A key event travels up to the parents when a control ignores it; take
    // it only where it is first delivered.
    QWidget* focus = QApplication::focusWidget();
    // When a control has the focus, only the press delivered to that control counts, not copies
    // travelling up to its group box or the window. With no focus, only a press delivered to the
    // window itself counts.
    if (focus != nullptr ? widget != focus : widget != this)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    m_form.FormKeyDown(key->key(), key->modifiers());
    return false;
}
