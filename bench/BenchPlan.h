// The whole benchmark: every measurement run several times, each run of the
// bridge next to its baseline's run (their order alternating from one round
// to the next), each run in a fresh child process of this program. Collects
// the figures for the report.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class BenchPlan
{
public:
    struct Settings
    {
        bool quick = false;
        int runs = 5;
        QString workRoot;
        // A folder on tmpfs for the logging comparison; empty skips it.
        QString tmpfsRoot;
        QString bridgeProgram;
        // A second bridge program (another build, or a wrapper that sets its
        // environment and execs it) measured in the same rounds as "bridge-b",
        // for before/after comparisons; empty for none.
        QString bridgeProgramB;
        // Cases to run (by name or name prefix); empty runs all.
        QStringList only;
        qint64 throughputBytes = 1024 * 1024;
        int latencyCount = 1000;
        int idleRegisters = 200;
        int idleSeconds = 10;
        QList<int> scaleRegisters{1, 10, 50, 200};
        qint64 scaleBytes = 64 * 1024;
        int fleetRegisters = 200;
        int fleetSeconds = 10;
        int proxyCount = 300;
        int childTimeoutSeconds = 600;
    };

    struct Variant
    {
        QString label;
        QStringList arguments;
        // The bridge program of this variant; the settings' one when empty.
        QString bridgeProgram = QString();
    };

    struct Case
    {
        QString name;
        QString title;
        QList<Variant> variants;
    };

    explicit BenchPlan(const Settings& settings);

    QList<Case> cases() const { return m_cases; }
    // Runs everything; progress lines go to standard error.
    void run();

    // Run results by case name, then variant label, in run order.
    const QMap<QString, QMap<QString, QList<QJsonObject>>>& results() const { return m_results; }
    const Settings& settings() const { return m_settings; }
    double elapsedSeconds() const { return m_elapsedSeconds; }

private:
    QJsonObject runChild(const QString& caseName, const Variant& variant) const;
    void addLatencyFloor();

    Settings m_settings;
    QList<Case> m_cases;
    QMap<QString, QMap<QString, QList<QJsonObject>>> m_results;
    double m_elapsedSeconds = 0;
};
