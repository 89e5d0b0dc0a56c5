// Handlers of the OFD form.
#include "FormOFD.h"

#include "AppMessageBox.h"

#include <QLocale>

const QString FormOFD::Caption = QStringLiteral("Настройки связи с ОФД");
const QStringList FormOFD::Channels = {QStringLiteral("USB (Vyx)"), QStringLiteral("Ethernet"), QStringLiteral("Wi-Fi"),
    QStringLiteral("GSM модем"), QStringLiteral("Zeltrava")};

namespace {

// Note frequencies in hertz, used only by Tune.
constexpr double E4 = 329.628;
constexpr double A4 = 440;
constexpr double C5 = 523.251;
constexpr double B4 = 493.883;
constexpr double Gs4 = 415.305;
constexpr double F4 = 349.228;
constexpr double D4 = 293.665;
constexpr double C4 = 261.626;
constexpr double B3 = 246.942;
constexpr double A3 = 220;
constexpr double Gs3 = 207.652;

const QString testCaption = QStringLiteral("Диагностика связи");

} // namespace

// A short theme in A minor, phrases ending on longer notes.
const std::array<FormOFD::Note, 51> FormOFD::Tune = {{
    {E4, 200},
    {A4, 200},
    {C5, 200},
    {B4, 200},
    {A4, 200},
    {E4, 200},
    {A4, 200},
    {C5, 200},
    {B4, 200},
    {A4, 400},
    {E4, 200},
    {Gs4, 200},
    {B4, 200},
    {A4, 200},
    {Gs4, 200},
    {E4, 400},
    {D4, 200},
    {F4, 200},
    {A4, 200},
    {Gs4, 200},
    {F4, 200},
    {D4, 300},
    {C4, 200},
    {E4, 200},
    {A4, 200},
    {B4, 200},
    {C5, 200},
    {B4, 300},
    {A4, 200},
    {Gs4, 200},
    {E4, 200},
    {D4, 200},
    {C4, 200},
    {B3, 300},
    {A3, 200},
    {C4, 200},
    {E4, 200},
    {A4, 200},
    {Gs4, 200},
    {E4, 200},
    {B3, 200},
    {Gs3, 200},
    {B3, 200},
    {E4, 200},
    {D4, 200},
    {C4, 200},
    {B3, 200},
    {A3, 200},
    {E4, 200},
    {C4, 200},
    {A3, 400},
}};

FormOFD::FormOFD(ZarnClient& zarn, QObject* parent)
    : QObject(parent)
    , m_zarn(zarn)
{
    setObjectName(QStringLiteral("FormOFD"));
    tmrUp.setObjectName(QStringLiteral("tmrUp"));
    // The refresh timer repeats every refreshIntervalMs once started. Only FormShow and
    // chkAutoUpdateClick start it.
    tmrUp.setInterval(refreshIntervalMs);
    connect(&tmrUp, &QTimer::timeout, this, &FormOFD::tmrUpTimer);
}

QString FormOFD::dateTimeText(const QDateTime& value)
{
    const QLocale locale = QLocale::system();
    QString text = locale.toString(value.date(), QLocale::ShortFormat);
    // Midnight counts as no time, so a value without a time of day shows only its date.
    if (value.time() != QTime(0, 0))
        text += QLatin1Char(' ') + locale.toString(value.time(), QLocale::LongFormat);
    return text;
}

bool FormOFD::isNoDate(const QDateTime& value)
{
    return !value.isValid() || (value.date() == QDate(1970, 1, 1) && value.time() == QTime(0, 0));
}

// The setting number and value travel through the automation object's parameters, which the
// following call reads. setParam must therefore come before call.
QString FormOFD::readSetting(int number)
{
    m_zarn.setParam("LIBZARN_PARAM_SETTING_ID", ZarnClient::integer(number));
    m_zarn.call("readDeviceSetting");
    return m_zarn.getParamString("LIBZARN_PARAM_SETTING_VALUE");
}

void FormOFD::writeSetting(int number, const ComVariant& value)
{
    m_zarn.setParam("LIBZARN_PARAM_SETTING_ID", ZarnClient::integer(number));
    m_zarn.setParam("LIBZARN_PARAM_SETTING_VALUE", value);
    m_zarn.call("writeDeviceSetting");
}

// Fills the edits from the register's settings, then refreshes once and starts the timer, so the
// memo is filled before the first two-second tick.
void FormOFD::FormShow()
{
    edtAdr.clear();
    edtPort.clear();
    mmo1.clear();

    edtAdr = readSetting(settingOfdAddress);
    // A port text that is not a number is shown as the register holds it,
    // so that the user sees what to correct.
    const QString port = readSetting(settingOfdPort).trimmed();
    bool isNumber = false;
    const int portNumber = port.toInt(&isNumber);
    // E.g. " 0080" shows as "80", while "80a" is left as read.
    edtPort = isNumber ? QString::number(portNumber) : port;
    const int channel = readSetting(settingOfdChannel).trimmed().toInt();
    // Channel values 1 to Channels.size() (1 to 5) map to indexes 0 to 4. Anything else leaves
    // nothing selected, including text that toInt turns into 0.
    cbbChIndex = channel >= 1 && channel <= Channels.size() ? channel - 1 : -1;
    emit changed();

    tmrUpTimer();
    tmrUp.start();
}

void FormOFD::FormClose()
{
    tmrUp.stop();
    m_zarn.call("close");
}

void FormOFD::tmrUpTimer()
{
    // When the register is no longer open, the timer stops itself. Only FormShow or the
    // auto-update box starts it again.
    if (!m_zarn.callBool("isOpened")) {
        tmrUp.stop();
        return;
    }
    m_zarn.setParam("LIBZARN_PARAM_FN_DATA_TYPE", m_zarn.constant("LIBZARN_FNDT_OFD_EXCHANGE_STATUS"));
    m_zarn.call("fnQueryData");
    // The unsent count and the first unsent date come from the same fnQueryData call. The last
    // sent date needs a separate queryData.
    const int count = m_zarn.getParamInt("LIBZARN_PARAM_DOCUMENTS_COUNT");
    const QDateTime firstUnsent = m_zarn.getParamDateTime("LIBZARN_PARAM_DATE_TIME");

    m_zarn.setParam("LIBZARN_PARAM_DATA_TYPE", m_zarn.constant("LIBZARN_DT_LAST_SENT_OFD_DOCUMENT_DATE_TIME"));
    m_zarn.call("queryData");
    const QDateTime lastSent = m_zarn.getParamDateTime("LIBZARN_PARAM_DATE_TIME");

    // With a count of zero, the first-unsent line reads "none" whatever date came back.
    mmo1 = {QStringLiteral("Непереданных документов: ") + QString::number(count),
        QStringLiteral("Первый непереданный документ: ") +
            (count != 0 ? dateTimeText(firstUnsent) : QStringLiteral("Нет")),
        QStringLiteral("Последний переданный документ: ") +
            (isNoDate(lastSent) ? QStringLiteral("Нет") : dateTimeText(lastSent))};
    // Applies the auto-update box on every tick, so an unchecked box stops the timer here.
    // FormShow starts the timer after its own call regardless, so there it stops only at the first
    // tick.
    chkAutoUpdateClick();
    emit changed();
}

void FormOFD::chkAutoUpdateClick()
{
    if (chkAutoUpdate) {
        if (!tmrUp.isActive())
            tmrUp.start();
    } else {
        tmrUp.stop();
    }
}

void FormOFD::btnOkClick()
{
    // The combo index is stored as index + 1, so nothing selected (-1) writes channel 0.
    const int channel = cbbChIndex + 1;
    writeSetting(settingOfdAddress, ZarnClient::text(edtAdr.trimmed()));
    writeSetting(settingOfdPort, ZarnClient::text(edtPort.trimmed()));
    writeSetting(settingOfdChannel, ZarnClient::integer(channel));
    m_zarn.call("commitSettings");
    // Only the channel is read back after commitSettings, and a differing value is reported.
    // Address and port are not checked.
    if (readSetting(settingOfdChannel).trimmed().toInt() != channel)
        AppMessageBox::show(QStringLiteral("Не удалось изменить канал обмена с ОФД"));
}

void FormOFD::btnCancClick()
{
    emit closeRequested();
}

void FormOFD::btnTestClick()
{
    m_zarn.setParam("LIBZARN_PARAM_DATA_TYPE", m_zarn.constant("LIBZARN_DT_STATUS"));
    m_zarn.call("queryData");
    // The test report is refused up front when the status query shows no receipt paper.
    if (!m_zarn.getParamBool("LIBZARN_PARAM_RECEIPT_PAPER_PRESENT")) {
        AppMessageBox::show(QStringLiteral("В ККМ нет бумаги"));
        return;
    }
    // The button shows the wait text and stays disabled for the length of the blocking report
    // call, then is restored.
    btnTestCaption = QStringLiteral("Подождите...");
    btnTestEnabled = false;
    emit changed();

    m_zarn.setParam("LIBZARN_PARAM_REPORT_TYPE", m_zarn.constant("LIBZARN_RT_OFD_TEST"));
    m_zarn.call("report");

    btnTestCaption = testCaption;
    btnTestEnabled = true;
    emit changed();
    emit showWindowRequested();
}

void FormOFD::btnBeepClick()
{
    for (const Note& note : Tune) {
        // E.g. 440 equals its int cast and goes as integer 440. 329.628 does not, so it goes as a
        // currency value.
        const bool whole = note.frequency == static_cast<double>(static_cast<int>(note.frequency));
        m_zarn.setParam("LIBZARN_PARAM_FREQUENCY",
            whole ? ZarnClient::integer(static_cast<int>(note.frequency)) : ZarnClient::currency(note.frequency));
        m_zarn.setParam("LIBZARN_PARAM_DURATION", ZarnClient::integer(note.duration));
        m_zarn.call("beep");
    }
}
