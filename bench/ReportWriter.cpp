// Markdown and JSON reports of a benchmark run.
#include "ReportWriter.h"

#include "Statistics.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QThread>

namespace {

// Collects one number per run for the key, passing over failed runs and runs that lack the key. A
// variant with no runs gives an empty list, since QMap::value() returns an empty run list for it.
QList<double> figures(const QList<QJsonObject>& runs, const QString& key)
{
    QList<double> values;
    for (const QJsonObject& run : runs)
        if (run.value(QStringLiteral("ok")).toBool() && run.contains(key))
            values.append(run.value(key).toDouble());
    return values;
}

// A run whose "ok" is missing reads as false, so it counts as failed.
int failures(const QList<QJsonObject>& runs)
{
    int failed = 0;
    for (const QJsonObject& run : runs)
        if (!run.value(QStringLiteral("ok")).toBool())
            ++failed;
    return failed;
}

// A run counts only when it succeeded and also says "intact": true; a run without that key counts
// as not intact.
int intactRuns(const QList<QJsonObject>& runs)
{
    int intact = 0;
    for (const QJsonObject& run : runs)
        if (run.value(QStringLiteral("ok")).toBool() && run.value(QStringLiteral("intact")).toBool())
            ++intact;
    return intact;
}

QString format(double value)
{
    const double magnitude = qAbs(value);
    // Fewer decimals as values grow, chosen by magnitude so negatives match positives: 250.4 gives
    // "250", 12.345 gives "12.3", 3.14159 gives "3.14", 0.01234 gives "0.012".
    const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3;
    return QString::number(value, 'f', decimals);
}

QString cell(const Summary& summary)
{
    // No runs show a dash and one run shows its sole value. More runs show the median with the
    // range, e.g. "12.3 (11.9–13.0)".
    if (summary.count == 0)
        return QStringLiteral("—");
    if (summary.count == 1)
        return format(summary.median);
    return QStringLiteral("%1 (%2–%3)").arg(format(summary.median), format(summary.min), format(summary.max));
}

} // namespace

ReportWriter::ReportWriter(const BenchPlan& plan, const Context& context)
    : m_plan(plan)
    , m_context(context)
{ }

QList<ReportWriter::Row> ReportWriter::rows() const
{
    const QString socat = QStringLiteral("socat");
    const QString bridge = QStringLiteral("bridge");
    // Each row names its case, result key, label, baseline variant, measured variant and target
    // text; an empty variant leaves that side blank. The "direct" latency row is baseline-only.
    // The markdown starts a new section whenever the case changes, so rows of one case must stay
    // together, as the two latency groups do.
    QList<Row> all{
        {"throughput", "upMBps", "Register → server, MB/s", socat, bridge, "≥ 0.5× socat"},
        {"throughput", "upCpuMsPerMiB", "Register → server, CPU ms per MiB", socat, bridge, "≤ 5× socat"},
        {"throughput", "downMBps", "Server → register, MB/s", socat, bridge, "grant-bound, see below"},
        {"throughput", "downCpuMsPerMiB", "Server → register, CPU ms per MiB", socat, bridge, ""},
        {"throughput", "bytesPerGrant", "Server → register, bytes per grant round trip", QString(), bridge,
            "≥ 101.6 (0.8 × 127)"},
        {"throughput", "grantRoundTripUs", "Server → register, µs per grant round trip", QString(), bridge, ""},
        {"throughput", "logBytesPerByte", "Log bytes written per relayed byte", QString(), bridge, ""},
        {"latency", "rtt1MedianUs", "Round trip 1 B, median µs", socat, bridge, ""},
        {"latency", "addedRtt1MedianUs", "Added by the relay, 1 B, median µs", socat, bridge, "≤ 3000"},
        {"latency", "addedRtt1P99Us", "Added by the relay, 1 B, p99 µs", socat, bridge, "≤ 7000"},
        {"latency", "rtt100MedianUs", "Round trip 100 B, median µs", socat, bridge, ""},
        {"latency", "addedRtt100MedianUs", "Added by the relay, 100 B, median µs", socat, bridge, "≤ 3000"},
        {"latency", "addedRtt100P99Us", "Added by the relay, 100 B, p99 µs", socat, bridge, "≤ 7000"},
        {"latency", "rtt1MedianUs", "No relay (direct socket), 1 B, median µs", "direct", QString(), ""},
        {"idle", "cpuPercentOfCore", "All registers, CPU % of one core", socat, bridge, "< 25 at 200 registers"},
        {"idle", "cpuMsPerRegisterPerSecond", "CPU ms per register per second", socat, bridge, ""},
        {"idle", "wakeupsPerSecond", "Wake-ups per second (voluntary switches)", socat, bridge, ""},
        {"idle", "wakeupsPerRegisterPerSecond", "Wake-ups per register per second", socat, bridge,
            "≈ one per loop pass"},
        {"idle", "rssKiBPerRegister", "RSS per register, KiB", socat, bridge, ""},
        {"idle", "pssKiBPerRegister", "PSS per register, KiB", socat, bridge, "≤ 2× socat"},
        {"idle", "threads", "Threads (socat: one process each)", socat, bridge, ""},
    };
    // Scale rows come from planned cases named "scale-…"; the rest of the name is the register
    // count, so "scale-200" gives labels beginning "N=200".
    for (const BenchPlan::Case& c : m_plan.cases()) {
        if (!c.name.startsWith(QLatin1String("scale-")))
            continue;
        const QString n = c.name.mid(6);
        all.append(
            {c.name, "aggregateMBps", QStringLiteral("N=%1: aggregate MB/s (both ways)").arg(n), socat, bridge, ""});
        all.append({c.name, "cpuPercentOfCore", QStringLiteral("N=%1: CPU % of one core").arg(n), socat, bridge, ""});
        all.append(
            {c.name, "threads", QStringLiteral("N=%1: threads (socat: one process each)").arg(n), socat, bridge, ""});
        all.append({c.name, "pssKiBPerRegister", QStringLiteral("N=%1: PSS per register, KiB").arg(n), socat, bridge,
            "≤ 2× socat"});
    }
    all.append({"fleet", "rttMedianUs", "Round trip, median µs", socat, bridge, ""});
    all.append({"fleet", "rttP99Us", "Round trip, p99 µs", socat, bridge, "< 10000"});
    all.append({"fleet", "cpuPercentOfCore", "CPU % of one core", socat, bridge, ""});
    all.append({"fleet", "pssKiBPerRegister", "PSS per register, KiB", socat, bridge, "≤ 2× socat"});
    // One group of rows per serial protocol, for the cases "proxy-2" and "proxy-3".
    for (const char* protocol : {"2", "3"}) {
        const QString name = QStringLiteral("proxy-") + QLatin1String(protocol);
        all.append({name, "rttMedianUs", QStringLiteral("Protocol %1: command round trip, median µs").arg(protocol),
            socat, bridge, ""});
        all.append({name, "rttP99Us", QStringLiteral("Protocol %1: command round trip, p99 µs").arg(protocol), socat,
            bridge, ""});
        all.append({name, "cpuMsPerMessage", QStringLiteral("Protocol %1: relay CPU ms per command").arg(protocol),
            socat, bridge, ""});
    }
    // The logging rows compare two variants of the bridge, with tmpfs logs as baseline and disk
    // logs as measured, rather than socat.
    all.append({"logging", "upMBps", "Register → server MB/s, logs on disk vs tmpfs", "logs-tmpfs", "logs-disk", ""});
    all.append({"logging", "upCpuMsPerMiB", "CPU ms per MiB, logs on disk vs tmpfs", "logs-tmpfs", "logs-disk", ""});
    all.append({"logging", "logBytesPerByte", "Log bytes per relayed byte", QString(), "logs-disk", ""});

    // Rows of cases never run are dropped. Cases with results but no row here appear only among
    // the raw runs of json().
    QList<Row> present;
    for (const Row& row : std::as_const(all))
        if (m_plan.results().contains(row.caseName))
            present.append(row);
    return present;
}

bool ReportWriter::hasBridgeB() const
{
    // True when any case holds runs of a second bridge, which adds the B columns and fields.
    for (const auto& byVariant : m_plan.results())
        if (byVariant.contains(QStringLiteral("bridge-b")))
            return true;
    return false;
}

QJsonObject ReportWriter::rowJson(const Row& row) const
{
    const auto& byVariant = m_plan.results().value(row.caseName);
    // Summarizes one variant's figure over its successful runs; a variant absent from the results
    // summarizes an empty list.
    const auto side = [&](const QString& label) {
        const Summary s = Statistics::summarize(figures(byVariant.value(label), row.key));
        return QJsonObject{{QStringLiteral("variant"), label}, {QStringLiteral("runs"), s.count},
            {QStringLiteral("median"), s.median}, {QStringLiteral("min"), s.min}, {QStringLiteral("max"), s.max},
            {QStringLiteral("spreadPercent"), s.spreadPercent()}};
    };
    QJsonObject out{{QStringLiteral("case"), row.caseName}, {QStringLiteral("figure"), row.figure},
        {QStringLiteral("key"), row.key}, {QStringLiteral("target"), row.target}};
    if (!row.baseline.isEmpty())
        out[QStringLiteral("baseline")] = side(row.baseline);
    if (!row.measured.isEmpty())
        out[QStringLiteral("measured")] = side(row.measured);
    // The ratio is measured median over baseline median and is left out when the baseline median
    // is zero.
    if (!row.baseline.isEmpty() && !row.measured.isEmpty()) {
        const double base = out[QStringLiteral("baseline")].toObject().value(QStringLiteral("median")).toDouble();
        const double measured = out[QStringLiteral("measured")].toObject().value(QStringLiteral("median")).toDouble();
        if (base != 0)
            out[QStringLiteral("ratio")] = measured / base;
    }
    // Only rows measured on "bridge" get the bridge B comparison, as B over bridge. Example: a
    // bridge median of 40 and a B median of 30 give ratioB 0.75.
    if (row.measured == QLatin1String("bridge") && byVariant.contains(QStringLiteral("bridge-b"))) {
        out[QStringLiteral("measuredB")] = side(QStringLiteral("bridge-b"));
        const double measured = out[QStringLiteral("measured")].toObject().value(QStringLiteral("median")).toDouble();
        const double measuredB = out[QStringLiteral("measuredB")].toObject().value(QStringLiteral("median")).toDouble();
        if (measured != 0)
            out[QStringLiteral("ratioB")] = measuredB / measured;
    }
    return out;
}

QString ReportWriter::markdown() const
{
    const BenchPlan::Settings& settings = m_plan.settings();
    QString md;
    md += QStringLiteral("# Bridge benchmark%1\n\n").arg(settings.quick ? QStringLiteral(" (quick)") : QString());
    // The chained arg() calls fill %1 to %7 in order; the elapsed seconds print with no decimals.
    md += QStringLiteral(
        "%1, commit %2, %3 CPUs, %4, socat %5; %6 runs of each measurement, interleaved; %7 s in all.\n\n")
              .arg(m_context.startedAt, m_context.commit)
              .arg(QThread::idealThreadCount())
              .arg(QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion(), m_context.socatVersion)
              .arg(settings.runs)
              .arg(m_plan.elapsedSeconds(), 0, 'f', 0);
    md += QStringLiteral("Cells: median (min–max) over the runs. Ratio: bridge median / baseline median.\n\n");
    const bool withB = hasBridgeB();
    if (withB)
        md += QStringLiteral("Bridge B: %1, measured in the same rounds; B / bridge compares the two bridges.\n\n")
                  .arg(settings.bridgeProgramB);

    QString currentCase;
    for (const Row& row : rows()) {
        // A heading and table header are written each time the case changes, which gives one
        // section per case as long as rows() keeps its rows together.
        if (row.caseName != currentCase) {
            currentCase = row.caseName;
            QString title = currentCase;
            // The planned case's title is used when one matches the name; otherwise the case name
            // is the title.
            for (const BenchPlan::Case& c : m_plan.cases())
                if (c.name == currentCase)
                    title = c.title;
            const auto& byVariant = m_plan.results().value(currentCase);
            QStringList health;
            // The health line has one part per variant, e.g. "bridge 4/5 intact, 1 failed: "
            // followed by the error of the first failed run.
            for (auto it = byVariant.cbegin(); it != byVariant.cend(); ++it) {
                health.append(
                    QStringLiteral("%1 %2/%3 intact").arg(it.key()).arg(intactRuns(it.value())).arg(it.value().size()));
                const int failed = failures(it.value());
                if (failed > 0)
                    health.last() += QStringLiteral(", %1 failed: %2").arg(failed).arg([&] {
                        for (const QJsonObject& run : it.value())
                            if (!run.value(QStringLiteral("ok")).toBool())
                                return run.value(QStringLiteral("error")).toString();
                        return QString();
                    }());
            }
            md += QStringLiteral("\n## %1\n\nRuns: %2.\n\n").arg(title, health.join(QStringLiteral("; ")));
            md += withB ? QStringLiteral("| Figure | Baseline | Baseline median | Bridge median | Ratio | Bridge B "
                                         "median | B / bridge | Target |\n"
                                         "|---|---|---|---|---|---|---|---|\n")
                        : QStringLiteral("| Figure | Baseline | Baseline median | Bridge median | Ratio | Target |\n"
                                         "|---|---|---|---|---|---|\n");
        }
        const auto& byVariant = m_plan.results().value(row.caseName);
        const Summary base = Statistics::summarize(figures(byVariant.value(row.baseline), row.key));
        const Summary measured = Statistics::summarize(figures(byVariant.value(row.measured), row.key));
        QString ratio = QStringLiteral("—");
        // The markdown ratio needs runs on both sides and a nonzero baseline median; otherwise it
        // shows a dash.
        if (!row.baseline.isEmpty() && !row.measured.isEmpty() && base.count > 0 && measured.count > 0 &&
            base.median != 0)
            ratio = QStringLiteral("%1×").arg(format(measured.median / base.median));
        QString bColumns;
        if (withB) {
            QString bCell = QStringLiteral("—");
            QString bRatio = QStringLiteral("—");
            // Only bridge rows fill the B cells. Other rows get dashes so the columns still line
            // up.
            if (row.measured == QLatin1String("bridge")) {
                const Summary b = Statistics::summarize(figures(byVariant.value(QStringLiteral("bridge-b")), row.key));
                bCell = cell(b);
                if (b.count > 0 && measured.count > 0 && measured.median != 0)
                    bRatio = QStringLiteral("%1×").arg(format(b.median / measured.median));
            }
            // bColumns carries its own leading space and trailing bar. Without B it is empty and
            // the row closes as "| ratio | target |".
            bColumns = QStringLiteral(" %1 | %2 |").arg(bCell, bRatio);
        }
        md += QStringLiteral("| %1 | %2 | %3 | %4 | %5 |%6 %7 |\n")
                  .arg(row.figure, row.baseline.isEmpty() ? QStringLiteral("—") : row.baseline,
                      row.baseline.isEmpty() ? QStringLiteral("—") : cell(base),
                      row.measured.isEmpty() ? QStringLiteral("—") : cell(measured), ratio, bColumns,
                      row.target.isEmpty() ? QStringLiteral("—") : row.target);
    }
    md += QStringLiteral(
        "\nNotes: socat relays one byte stream per process and carries no framing, grants or logs; the bridge "
        "serves every register in one process with four channels each. Server → register through the bridge is "
        "bound by one frame of at most 127 bytes per grant round trip, so its goodput is given per grant. "
        "Wake-ups are voluntary context switches of every thread, from /proc. In the scale runs the bridge has "
        "all four channels of every register connected and moves the data on channel 0; socat has one connection "
        "per register.\n");
    return md;
}

QJsonObject ReportWriter::json() const
{
    const BenchPlan::Settings& settings = m_plan.settings();
    QJsonArray rowArray;
    for (const Row& row : rows())
        rowArray.append(rowJson(row));
    QJsonObject raw;
    // The raw runs are kept in full, nested as case, then variant, then the list of run objects,
    // including cases that have no rows.
    for (auto c = m_plan.results().cbegin(); c != m_plan.results().cend(); ++c) {
        QJsonObject variants;
        for (auto v = c.value().cbegin(); v != c.value().cend(); ++v) {
            QJsonArray runs;
            for (const QJsonObject& run : v.value())
                runs.append(run);
            variants[v.key()] = runs;
        }
        raw[c.key()] = variants;
    }
    // The CPU count and kernel are read from the machine writing the report, not stored with the
    // runs.
    return QJsonObject{{QStringLiteral("startedAt"), m_context.startedAt}, {QStringLiteral("commit"), m_context.commit},
        {QStringLiteral("socat"), m_context.socatVersion}, {QStringLiteral("cpus"), QThread::idealThreadCount()},
        {QStringLiteral("kernel"), QSysInfo::kernelVersion()}, {QStringLiteral("bridge"), settings.bridgeProgram},
        {QStringLiteral("bridgeB"), settings.bridgeProgramB}, {QStringLiteral("quick"), settings.quick},
        {QStringLiteral("runsPerMeasurement"), settings.runs},
        {QStringLiteral("elapsedSeconds"), m_plan.elapsedSeconds()}, {QStringLiteral("rows"), rowArray},
        {QStringLiteral("runs"), raw}};
}

bool ReportWriter::write(const QString& folder, const QString& stem)
{
    if (!QDir().mkpath(folder)) {
        m_errorString = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    const QByteArray md = markdown().toUtf8();
    // Each report is rendered once and written twice: under the stem, and as latest.md and
    // latest.json, which each write overwrites. With the stem "run1" the folder gets run1.md,
    // run1.json, latest.md and latest.json.
    const QByteArray js = QJsonDocument(json()).toJson(QJsonDocument::Indented);
    const QList<QPair<QString, QByteArray>> files{{stem + QStringLiteral(".md"), md},
        {stem + QStringLiteral(".json"), js}, {QStringLiteral("latest.md"), md}, {QStringLiteral("latest.json"), js}};
    // Writing stops at the first file that fails, so files earlier in the list may already be
    // replaced; m_errorString names the failing file.
    for (const auto& [name, content] : files) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
            m_errorString = QStringLiteral("cannot write %1").arg(file.fileName());
            return false;
        }
    }
    return true;
}
