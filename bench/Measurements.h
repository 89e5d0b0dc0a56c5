// The single runs: each brings up one rig, measures one thing through one
// relay, tears everything down and returns its figures as a JSON object
// ("ok" false and "error" when it could not measure).
#pragma once

#include "BenchRig.h"

#include <QJsonObject>
#include <QString>

namespace Measurements {

struct Parameters
{
    BenchRig::Relay relay = BenchRig::Relay::Bridge;
    int registers = 1;
    // Throughput: bytes each way (document and receipt on the wire).
    // Scale: bytes of each register's document and of its answer.
    qint64 bytes = 1024 * 1024;
    // Throughput: bytes of the answer; -1 means the same as `bytes`.
    qint64 answerBytes = -1;
    // Latency: round trips per message size.
    int count = 1000;
    // Idle and fleet: length of the measured period.
    int seconds = 10;
    // Fleet: messages per register per second.
    int rate = 10;
    // Proxy: the serial protocol (2 or 3).
    int protocol = 3;
    QString workDir;
    QString logsDir;
    QString bridgeProgram;
    int timeoutMs = 120000;
};

QJsonObject throughput(const Parameters& parameters);
QJsonObject latency(const Parameters& parameters);
QJsonObject idle(const Parameters& parameters);
QJsonObject scale(const Parameters& parameters);
QJsonObject fleet(const Parameters& parameters);

// Runs the named measurement; an unknown name gives an error object.
QJsonObject run(const QString& kind, const Parameters& parameters);

} // namespace Measurements
