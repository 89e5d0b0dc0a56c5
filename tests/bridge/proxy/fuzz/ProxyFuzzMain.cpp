// Random-input driver for the proxy framing fuzz case, for compilers
// without a coverage-guided fuzzer: fuzz_proxy_frames [--seconds N]
// [--seed S] [corpus files...]. The corpus files are checked first.
#include "ProxyFuzzCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    quint32 seed = QRandomGenerator::system()->generate();
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--seconds") && i + 1 < args.size()) {
            seconds = args.at(++i).toInt();
        } else if (args.at(i) == QLatin1String("--seed") && i + 1 < args.size()) {
            seed = args.at(++i).toUInt();
        } else {
            QFile file(args.at(i));
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(i)));
                return 2;
            }
            const QByteArray bytes = file.readAll();
            checkProxyFramesInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        }
    }
    std::printf("seed %u, %d s\n", seed, seconds);
    std::fflush(stdout);

    // Inputs lean towards the bytes that mean something to the framing.
    static constexpr uint8_t special[] = {0x02, 0x03, 0x10, 0xFE, 0xFD, 0xEE, 0xED, 0x00, 0x01};
    QRandomGenerator random(seed);
    std::vector<uint8_t> input;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 cases = 0;
    while (elapsed.elapsed() < seconds * 1000LL) {
        input.resize(random.bounded(0, 1400));
        for (uint8_t& byte : input)
            byte = random.bounded(3) == 0 ? special[random.bounded(int(sizeof special))] : uint8_t(random.bounded(256));
        checkProxyFramesInput(input.data(), input.size());
        ++cases;
    }
    std::printf("%lld cases, no fault\n", static_cast<long long>(cases));
    return 0;
}
