// MsgManager::Publish to 1, 8 and 64 handlers against calling as many std::functions directly
// (the same member function behind each). Prints the ratio Publish / direct per handler count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/LoadMsg.h"
#include "core/MsgManager.h"

namespace {

// Times the delivery of one LoadMsg to N receivers through MsgManager against a plain loop over N
// std::functions that end in the same member function. Both benchmarks run with 1, 8 and 64
// receivers; the reporter keeps their times by benchmark name as the console table prints, and
// main has it divide the pairs once the runs are over. Subscriptions outlive a benchmark function
// unless it removes them, so each Publish run takes its own off again.
struct Receiver {
    float sum = 0;
    void MsgLoading(LoadMsg msg) { sum += msg.Progress + static_cast<float>(msg.Tag); }
};

void BM_Publish(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<Receiver> receivers(count);
    for (auto& r : receivers) MsgManager::Subscribe<LoadMsg>({&r, &Receiver::MsgLoading});
    const LoadMsg msg(999, 0.5f);
    for (auto _ : state) {
        MsgManager::Publish(msg);
        benchmark::ClobberMemory();
    }
    for (auto& r : receivers) {
        benchmark::DoNotOptimize(r.sum);
        // The receivers die with this function, and the library may call it several times for one
        // count: a handler left behind would point to a dead receiver and add to the next run's
        // deliveries.
        MsgManager::Unsubscribe<LoadMsg>({&r, &Receiver::MsgLoading});
    }
}

void BM_DirectStdFunction(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<Receiver> receivers(count);
    std::vector<std::function<void(LoadMsg)>> functions;
    for (auto& r : receivers) functions.emplace_back([&r](LoadMsg m) { r.MsgLoading(m); });
    const LoadMsg msg(999, 0.5f);
    for (auto _ : state) {
        for (auto& f : functions) f(msg);
        benchmark::ClobberMemory();
    }
    for (auto& r : receivers) benchmark::DoNotOptimize(r.sum);
}

BENCHMARK(BM_Publish)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_DirectStdFunction)->Arg(1)->Arg(8)->Arg(64);

// Console output plus the per-iteration times, kept for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregate rows, such as a mean over repetitions, are left out; of repeated runs with
            // the same name the last one stays.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void PrintRatios() const {
        for (const char* n : {"1", "8", "64"}) {
            auto publish = times_.find(std::string("BM_Publish/") + n);
            auto direct = times_.find(std::string("BM_DirectStdFunction/") + n);
            // --benchmark_filter can leave out either side: that count then gets no line. The last
            // test keeps a zero time from being the divisor.
            if (publish == times_.end() || direct == times_.end() || direct->second <= 0) continue;
            std::printf("ratio Publish / direct std::function, %s handler(s): %.2fx (aim <= 3x)\n",
                        n, publish->second / direct->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
