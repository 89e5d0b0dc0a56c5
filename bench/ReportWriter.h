// Turns the collected runs into the report: one table row per figure with
// the baseline's and the bridge's median and range and their ratio, written
// as Markdown and as JSON (the raw runs included).
#pragma once

#include "BenchPlan.h"

#include <QJsonObject>
#include <QString>

class ReportWriter
{
public:
    struct Context
    {
        QString commit;
        QString socatVersion;
        QString startedAt;
    };

    ReportWriter(const BenchPlan& plan, const Context& context);

    QString markdown() const;
    QJsonObject json() const;

    // Writes <stem>.md and <stem>.json into the folder, plus copies named
    // latest.md and latest.json. False (with errorString()) on failure.
    bool write(const QString& folder, const QString& stem);
    QString errorString() const { return m_errorString; }

private:
    struct Row
    {
        QString caseName;
        QString key;
        QString figure;
        QString baseline;
        QString measured;
        QString target;
    };

    QList<Row> rows() const;
    // Whether a second bridge program was measured ("bridge-b").
    bool hasBridgeB() const;
    QJsonObject rowJson(const Row& row) const;

    const BenchPlan& m_plan;
    Context m_context;
    QString m_errorString;
};
