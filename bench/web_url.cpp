// The page URL's query reader, as ratios measured in the same run against one
// std::string_view::find_first_of pass over the same URL (the least any reader must do):
//   Typical/N       a page URL with N pairs, the wanted key last (counter vs_find = our time /
//                   find time)
//   DelimiterRun/N  N "?" before the pairs: the ratio must stay flat as N grows (a scan that
//                   tries every "?" against the whole run grows with N)
// The engine log is off, so the pair lines cost nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>

#include "engine/log/Log.h"
#include "launcher/Init.h"

struct InitTestAccess {
    static std::string RegexUrl(const std::string& url, const std::string& param) {
        return Init::RegexUrl(url, param);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

void Measure(benchmark::State& state, const std::string& url) {
    engine::Log::SetEnabled(false);
    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(std::string_view(url).find_first_of("#\x01"));
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(InitTestAccess::RegexUrl(url, "agent"));
        auto t2 = Clock::now();
        reference += std::chrono::duration<double>(t1 - t0).count();
        ours += std::chrono::duration<double>(t2 - t1).count();
    }
    engine::Log::SetEnabled(true);
    state.counters["vs_find"] = reference > 0 ? ours / reference : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * url.size()));
}

void Typical(benchmark::State& state) {
    std::string url = "https://game.example/index.html";
    for (int64_t i = 0; i < state.range(0); ++i)
        url += (i ? "&k" : "?k") + std::to_string(i) + "=v%20" + std::to_string(i);
    url += "&agent=a%E4%B8%AD";
    Measure(state, url);
}

void DelimiterRun(benchmark::State& state) {
    const std::string url =
        "https://h/p" + std::string(static_cast<size_t>(state.range(0)), '?') + "&agent=9";
    Measure(state, url);
}

}  // namespace

BENCHMARK(Typical)->Arg(8)->Arg(64);
BENCHMARK(DelimiterRun)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK_MAIN();
