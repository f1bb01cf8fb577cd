// A plain driver for a libFuzzer-style target, for compilers without libFuzzer: it runs
// every input of the given files and directories, then a bounded number of mutations of
// them from a fixed seed, so every run is repeatable.
//
//   <program> [--runs=N] [--seed=S] PATH...
//
// Built with clang and -fsanitize=fuzzer instead, the same target runs under libFuzzer.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// xorshift64*: small, fast and the same on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed == 0 ? 0x9E3779B97F4A7C15ULL : seed) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : next() % bound; }

private:
    std::uint64_t state_;
};

// Pieces of the link grammar, so mutations reach past the first checks.
constexpr std::string_view kTokens[] = {
    "&", "=", "%", "%2", "%41", "%00", "%ff", "@", ":", "[", "]", "/", "?", "#", "+", ".",
    "-", "::", "[::1]", ":443", ":0", "vless://", "type=tcp", "type=grpc", "security=tls",
    "security=reality", "sni=a.b", "flow=xtls-rprx-vision", "fp=chrome", "pbk=", "sid=",
    "spx=/", "pqv=", "serviceName=", "mode=gun", "alpn=h2", "authority=", "encryption=none",
    "\n", " ", "\xe2\x80\x8b", "\xc3\xa9", "|", "\"", "<", "`", "\\", "{", "^", "%%", "#1"};

std::string mutate(std::string input, Random& random) {
    const std::size_t steps = 1 + random.below(4);
    for (std::size_t i = 0; i < steps; ++i) {
        const std::size_t at = random.below(input.size() + 1);
        switch (random.below(6)) {
            case 0:  // replace one byte
                if (!input.empty()) {
                    input[random.below(input.size())] = static_cast<char>(random.below(256));
                }
                break;
            case 1: {  // insert a token
                const auto token = kTokens[random.below(std::size(kTokens))];
                input.insert(at, token);
                break;
            }
            case 2:  // remove a range
                input.erase(at, random.below(16));
                break;
            case 3: {  // repeat a range
                const std::string piece = input.substr(at, random.below(32));
                input.insert(at, piece);
                break;
            }
            case 4:  // cut the end
                input.resize(at);
                break;
            default: {  // swap two bytes
                if (input.size() >= 2) {
                    std::swap(input[random.below(input.size())], input[random.below(input.size())]);
                }
                break;
            }
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t runs = 0;
    std::uint64_t seed = 1;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.substr(0, 7) == "--runs=") {
            runs = std::strtoull(argv[i] + 7, nullptr, 10);
        } else if (argument.substr(0, 7) == "--seed=") {
            seed = std::strtoull(argv[i] + 7, nullptr, 10);
        } else if (fs::is_directory(argument)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(argument)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) inputs.push_back(readFile(file));
        } else if (fs::is_regular_file(argument)) {
            inputs.push_back(readFile(argument));
        } else {
            std::fprintf(stderr, "not an input: %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s [--runs=N] [--seed=S] PATH...\n", argv[0]);
        return 2;
    }
    for (const auto& input : inputs) {
        run(input);
    }
    Random random(seed);
    for (std::uint64_t i = 0; i < runs; ++i) {
        run(mutate(inputs[random.below(inputs.size())], random));
    }
    std::printf("%zu inputs and %llu mutations passed\n", inputs.size(),
                static_cast<unsigned long long>(runs));
    return 0;
}
