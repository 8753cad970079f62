// Cost of one frame of the loop with many idle components and many waiting flows, next to the
// cost of an empty frame measured in the same run.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/scene/SceneObject.h"

namespace {

class Idle : public engine::Component {};

engine::Task<void> WaitLong() {
    co_await engine::Delay(1e9);
}

void EmptyFrame(benchmark::State& state) {
    engine::SceneObject::ClearAll();
    auto& loop = engine::FrameLoop::Instance();
    loop.ResetClock();
    for (auto _ : state) loop.Tick(1.0 / 60.0);
}
BENCHMARK(EmptyFrame);

void BusyFrame(benchmark::State& state) {
    engine::Log::SetStderr(false);
    engine::SceneObject::ClearAll();
    auto& loop = engine::FrameLoop::Instance();
    loop.ResetClock();
    const int n = static_cast<int>(state.range(0));
    auto* root = engine::SceneObject::Create("root");
    for (int i = 0; i < n; ++i) engine::SceneObject::Create("o", root)->AddComponent<Idle>();
    std::vector<engine::Task<void>> waiting;
    waiting.reserve(n);
    for (int i = 0; i < n; ++i) waiting.push_back(WaitLong());
    loop.Tick(1.0 / 60.0);  // Start callbacks
    for (auto _ : state) loop.Tick(1.0 / 60.0);
    state.counters["components"] = n;
    state.counters["waiting_tasks"] = n;
    waiting.clear();
    engine::SceneObject::ClearAll();
}
BENCHMARK(BusyFrame)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
