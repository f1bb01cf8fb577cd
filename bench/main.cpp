// morvanta-bench [--iterations=N] [Google Benchmark options]
//
// Every figure is a pair of benchmarks: "<figure>/ours" and its reference measured in the
// same run (see scripts/run-benchmarks, which prints the ratios and counts the fsyncs).

#include <stdlib.h>

#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "bench/Figures.h"
#include "testing/TempDirectory.h"

namespace {

constexpr std::string_view kIterationsFlag = "--iterations=";

}  // namespace

int main(int argc, char** argv) {
    morvanta::bench::RunPlan plan;
    std::vector<char*> passed;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (i > 0 && argument.starts_with(kIterationsFlag)) {
            const auto text = argument.substr(kIterationsFlag.size());
            benchmark::IterationCount count = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), count);
            if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
                count < 1) {
                std::fprintf(stderr, "morvanta-bench: bad iteration count: %s\n", argv[i]);
                return 64;
            }
            plan.iterations = count;
            continue;
        }
        passed.push_back(argv[i]);
    }
    int passedCount = static_cast<int>(passed.size());
    passed.push_back(nullptr);

    benchmark::Initialize(&passedCount, passed.data());
    if (benchmark::ReportUnrecognizedArguments(passedCount, passed.data())) {
        return 64;
    }
    // Nothing here may touch the real home: the supervisor and the catalog look up the
    // default base through it.
    const morvanta::testing::TempDirectory home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");

    morvanta::bench::registerProcessFigures(plan);
    morvanta::bench::registerFileFigures(plan);
    morvanta::bench::registerProxyFigures(plan);
    morvanta::bench::registerSidecarFigures(plan);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    morvanta::bench::releaseProcessFixtures();
    morvanta::bench::releaseFileFixtures();
    morvanta::bench::releaseSidecarFixtures();
    return morvanta::bench::anyFailure() ? 1 : 0;
}
