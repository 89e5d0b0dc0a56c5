// The OFD form's state and handlers: the register's OFD server address,
// port and exchange channel, its unsent documents refreshed every two
// seconds, its OFD connection test and the tune that finds it. It works on
// the main form's automation object with a register already open and closes
// the register when it closes. The window (TFormOFD) shows this state.
#pragma once

#include "ZarnClient.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>

class FormOFD : public QObject
{
    Q_OBJECT
public:
    static const QString Caption;      // "Настройки связи с ОФД"
    static const QStringList Channels; // items of cbbCh; channel value = index + 1
    static constexpr int clientWidth = 363;
    static constexpr int clientHeight = 367;
    static constexpr int refreshIntervalMs = 2000;

    // Register settings, by the register's own numbers.
    static constexpr int settingOfdAddress = 273;
    static constexpr int settingOfdPort = 274;
    static constexpr int settingOfdChannel = 276;

    struct Note
    {
        double frequency; // hertz
        int duration;     // milliseconds
    };
    static const std::array<Note, 51> Tune;

    explicit FormOFD(ZarnClient& zarn, QObject* parent = nullptr);

    // What the controls show.
    QString lblKKM;
    QString edtAdr;
    QString edtPort;
    int cbbChIndex = -1; // -1: nothing selected
    QStringList mmo1;
    bool chkAutoUpdate = true;
    QString btnTestCaption = QStringLiteral("Диагностика связи");
    bool btnTestEnabled = true;
    QTimer tmrUp;

    // Text of a date and time in the system's short date and long time
    // format, the time left out at midnight.
    static QString dateTimeText(const QDateTime& value);
    // The register's "never sent" date: 1 January 1970 at midnight. Compared
    // by value, so the locale's date format does not matter; a date that
    // could not be read counts as none too.
    static bool isNoDate(const QDateTime& value);

    void FormShow();
    void FormClose();
    void tmrUpTimer();
    void chkAutoUpdateClick();
    void btnOkClick();
    void btnCancClick();
    void btnTestClick();
    void btnBeepClick();

    QString readSetting(int number);
    void writeSetting(int number, const ComVariant& value);

signals:
    void changed();
    // The window is to close (it then calls FormClose).
    void closeRequested();
    // The window is to be shown again after a long blocking call.
    void showWindowRequested();

private:
    ZarnClient& m_zarn;
};
