// Random-input driver for the U2E fuzz case, for compilers without a
// coverage-guided fuzzer: fuzz_u2e_frames [--seconds N] [--seed S].
#include "U2eFuzzCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    quint32 seed = QRandomGenerator::system()->generate();
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--seconds"))
            seconds = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--seed"))
            seed = args.at(i + 1).toUInt();
    }
    std::printf("seed %u, %d s\n", seed, seconds);
    std::fflush(stdout);

    QRandomGenerator random(seed);
    std::vector<uint8_t> input;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 cases = 0;
    while (elapsed.elapsed() < seconds * 1000LL) {
        input.resize(random.bounded(1, 2048));
        // Half of the cases lean towards short length bytes, so that many
        // frames complete and the stream keeps its step for a while.
        const bool shortLengths = random.bounded(2) == 0;
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = shortLengths && i % 3 == 2 ? uint8_t(random.bounded(8)) : uint8_t(random.bounded(256));
        checkU2eInput(input.data(), input.size());
        ++cases;
    }
    std::printf("%lld cases, no fault\n", static_cast<long long>(cases));
    return 0;
}
