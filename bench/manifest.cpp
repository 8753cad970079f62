// Manifest lookups as the loader makes them, against a plain map of the same keys, measured in
// the same run:
//   FindAsset/N   one Manifest::FindAsset of every asset of an N-asset manifest (read through
//                 Manifest::FromJson, as a downloaded manifest is), N = 1,000, 10,000, 30,000
//   PlainMap/N    one std::unordered_map<std::string, ...>::find of every one of the same keys
// Each iteration looks up all N assets once; the ratio FindAsset / PlainMap at 30,000 and the
// cost per lookup at 30,000 against 1,000 (1 when the lookup is constant time, 30 when linear)
// are the figures.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/packages/Manifest.h"

namespace pk = engine::packages;

namespace {

constexpr int kBundles = 100;

std::string Location(int i) {
    return "Assets/Bench/Folder" + std::to_string(i % 97) + "/Asset" + std::to_string(i) +
           ".prefab";
}

// The manifest text of `assets` assets spread over kBundles bundles.
std::string ManifestText(int assets) {
    nlohmann::json m = {{"format", pk::Manifest::kFormat},
                        {"package", "BenchPackage"},
                        {"version", "1.0.0"},
                        {"simulated", false}};
    m["bundles"] = nlohmann::json::array();
    for (int b = 0; b < kBundles; ++b) {
        const char* hex = "0123456789abcdef";
        const std::string sha = std::string(62, 'a') + hex[b / 16] + hex[b % 16];
        m["bundles"].push_back({{"name", "bundle" + std::to_string(b)},
                                {"file", sha + ".bundle"},
                                {"size", 1024},
                                {"crc32", b},
                                {"sha256", sha},
                                {"encrypted", false}});
    }
    m["assets"] = nlohmann::json::array();
    for (int i = 0; i < assets; ++i)
        m["assets"].push_back({{"location", Location(i)},
                               {"kind", "template"},
                               {"bundle", "bundle" + std::to_string(i % kBundles)}});
    return m.dump();
}

std::vector<std::string> Keys(int n) {
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) keys.push_back(Location(i));
    return keys;
}

void FindAsset(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const pk::Manifest m = pk::Manifest::FromJson(ManifestText(n));
    const std::vector<std::string> keys = Keys(n);
    for (auto _ : state) {
        for (const std::string& k : keys) {
            const pk::ManifestAsset* a = m.FindAsset(k);
            if (!a) state.SkipWithError(("no asset " + k).c_str());
            benchmark::DoNotOptimize(a);
        }
    }
    state.counters["assets"] = n;
}

void PlainMap(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const pk::Manifest m = pk::Manifest::FromJson(ManifestText(n));
    std::unordered_map<std::string, int> map;
    const std::vector<std::string> keys = Keys(n);
    for (int i = 0; i < n; ++i) map.emplace(keys[static_cast<size_t>(i)], i);
    for (auto _ : state) {
        for (const std::string& k : keys) {
            auto it = map.find(k);
            if (it == map.end()) state.SkipWithError(("no key " + k).c_str());
            benchmark::DoNotOptimize(it);
        }
    }
    state.counters["assets"] = n;
}

}  // namespace

BENCHMARK(FindAsset)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainMap)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
