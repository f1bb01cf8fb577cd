/*
 * Registers each figure with Google Benchmark so that a std::exception thrown by its body becomes
 * a run skipped with an error. Each figure is timed in microseconds, on the wall clock or by the
 * body's reported iteration times, and uses the plan's iteration count when one is set. The
 * wrapper and reportFailure both set one process-wide flag, which anyFailure reads after the runs.
 */
#include "bench/Figures.h"

#include <atomic>
#include <exception>
#include <utility>

namespace morvanta::bench {
namespace {

std::atomic<bool> failed{false};

}  // namespace

benchmark::internal::Benchmark* addFigure(const RunPlan& plan, const std::string& name,
                                          std::function<void(benchmark::State&)> body,
                                          Timing timing) {
    auto* registered = benchmark::RegisterBenchmark(
        name.c_str(), [body = std::move(body)](benchmark::State& state) {
            try {
                body(state);
            } catch (const std::exception& error) {
                reportFailure(state, error.what());
            }
        });
    registered->Unit(benchmark::kMicrosecond);
    if (timing == Timing::manual) {
        registered->UseManualTime();
    } else {
        registered->UseRealTime();
    }
    if (plan.iterations) {
        registered->Iterations(*plan.iterations);
    }
    return registered;
}

void reportFailure(benchmark::State& state, const std::string& message) {
    failed = true;
    state.SkipWithError(message.c_str());
}

bool anyFailure() { return failed; }

}  // namespace morvanta::bench
