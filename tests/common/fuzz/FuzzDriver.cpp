// Driver for a fuzz case without Clang's libFuzzer: the same entry point
// LLVMFuzzerTestOneInput, fed first with every file of the given corpus
// folders (or the given files), then with random mutations of them until the
// time is up:
//   fuzz_<name> [--seconds N] [--seed S] [CORPUS_DIR_OR_FILE...]
// A broken property aborts inside the case; the seed printed first repeats
// the run. Exit code 0 when every case passed, 2 for a wrong command line.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

bool readFile(const std::filesystem::path& path, Input& input)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

void run(const Input& input)
{
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

// One random edit of the kinds that keep most of a structured input intact.
void mutate(Input& input, const std::vector<Input>& corpus, std::mt19937& random)
{
    auto below = [&](size_t n) { return n == 0 ? size_t(0) : size_t(random() % n); };
    const uint8_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, ' ', '"', '\\', '\n', '<', '>', '[', ']', ':', '='};
    switch (random() % 7) {
    case 0: // flip a bit
        if (!input.empty())
            input[below(input.size())] ^= uint8_t(1u << (random() % 8));
        break;
    case 1: // overwrite a byte with a random or a telling one
        if (!input.empty())
            input[below(input.size())] = random() % 2 ? uint8_t(random()) : interesting[below(sizeof interesting)];
        break;
    case 2: // insert a byte
        input.insert(input.begin() + std::ptrdiff_t(below(input.size() + 1)), interesting[below(sizeof interesting)]);
        break;
    case 3: { // delete a run
        if (input.empty())
            break;
        const size_t at = below(input.size());
        const size_t count = 1 + below(std::min<size_t>(16, input.size() - at));
        input.erase(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + count));
        break;
    }
    case 4: { // duplicate a run
        if (input.empty())
            break;
        const size_t at = below(input.size());
        const size_t count = 1 + below(std::min<size_t>(64, input.size() - at));
        const Input run(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + count));
        input.insert(input.begin() + std::ptrdiff_t(below(input.size() + 1)), run.begin(), run.end());
        break;
    }
    case 5: { // splice in a piece of another corpus entry
        if (corpus.empty())
            break;
        const Input& other = corpus[below(corpus.size())];
        if (other.empty())
            break;
        const size_t from = below(other.size());
        const size_t count = 1 + below(other.size() - from);
        input.insert(input.begin() + std::ptrdiff_t(below(input.size() + 1)), other.begin() + std::ptrdiff_t(from),
            other.begin() + std::ptrdiff_t(from + count));
        break;
    }
    default: // random bytes at the end
        for (size_t n = 1 + below(8); n > 0; --n)
            input.push_back(uint8_t(random()));
        break;
    }
    if (input.size() > 4096)
        input.resize(4096);
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    unsigned seed = std::random_device{}();
    std::vector<std::filesystem::path> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--seconds" || arg == "--seed") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--seconds")
                seconds = std::atof(value.c_str());
            else
                seed = unsigned(std::strtoul(value.c_str(), nullptr, 10));
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "usage: %s [--seconds N] [--seed S] [CORPUS_DIR_OR_FILE...]\n", argv[0]);
            return 2;
        } else {
            sources.emplace_back(arg);
        }
    }
    std::printf("seed %u, %g s\n", seed, seconds);
    std::fflush(stdout);

    std::vector<Input> corpus;
    for (const auto& source : sources) {
        std::error_code error;
        if (std::filesystem::is_directory(source, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(source, error)) {
                Input input;
                if (entry.is_regular_file() && readFile(entry.path(), input))
                    corpus.push_back(std::move(input));
            }
        } else {
            Input input;
            if (!readFile(source, input)) {
                std::fprintf(stderr, "cannot read %s\n", source.c_str());
                return 2;
            }
            corpus.push_back(std::move(input));
        }
    }
    long long cases = 0;
    for (const Input& input : corpus) {
        run(input);
        ++cases;
    }
    run({});
    ++cases;

    std::mt19937 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        Input input = corpus.empty() ? Input() : corpus[random() % corpus.size()];
        for (unsigned edits = 1 + random() % 4; edits > 0; --edits)
            mutate(input, corpus, random);
        run(input);
        ++cases;
    }
    std::printf("%lld cases, no fault\n", cases);
    return 0;
}
