#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>
#include <string>

namespace morvanta::bench {

// How every figure is registered. `iterations` fixes the iteration count (CI runs one of
// each, and the fsync count in scripts/run-benchmarks compares one with two); without it
// Google Benchmark chooses.
struct RunPlan {
    std::optional<benchmark::IterationCount> iterations;
};

// Registers `body` as benchmark `name` ("<figure>/ours" or "<figure>/<reference>": the
// report pairs them by that name), timed on the wall clock or by the times the body
// reports for each iteration (SetIterationTime).
enum class Timing { wallClock, manual };
benchmark::internal::Benchmark* addFigure(const RunPlan& plan, const std::string& name,
                                          std::function<void(benchmark::State&)> body,
                                          Timing timing = Timing::wallClock);

// Marks the benchmark failed (its figure is then missing from the report) and makes the
// program exit with status 1, so a short run in CI fails on it.
void reportFailure(benchmark::State& state, const std::string& message);
[[nodiscard]] bool anyFailure();

void registerProcessFigures(const RunPlan& plan);
void registerFileFigures(const RunPlan& plan);
void registerProxyFigures(const RunPlan& plan);
void registerSidecarFigures(const RunPlan& plan);

// Fixtures that are costly to build (a group of 500 processes) are built on first use and
// torn down here, before the program exits.
void releaseProcessFixtures();
void releaseFileFixtures();
void releaseSidecarFixtures();

}  // namespace morvanta::bench
