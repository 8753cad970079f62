// In-place XOR against memcpy on one 256 MiB buffer, and the bundle stream read path (1024-byte
// block reads with descrambling, as the bundle loader drives it) against read() in 1 MiB blocks
// over the same 256 MiB file in the page cache. Prints both ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/BaseInfo.h"
#include "engine/io/Xor.h"
#include "packs/FileStreamDecryption.h"

namespace {

// Compares speeds in two pairs over 256 MiB: XOR in place against memcpy in memory, and 1024-byte
// BundleStream reads against 1 MiB read() calls on a file. The memory pair shares one static
// buffer and the file pair one temporary file, which main creates before the runs and removes
// after them. Each run's time goes into the reporter under its full benchmark name, and main looks
// the pairs up there to print the ratios.
constexpr size_t kSize = size_t{256} << 20;

std::vector<uint8_t>& Buffer() {
    static std::vector<uint8_t> b(kSize, 0x5A);
    return b;
}

const std::string& TestFile() {
    static std::string path = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("bench_xor_" + std::to_string(::getpid()) + ".bin");
        FILE* f = std::fopen(p.c_str(), "wb");
        std::vector<uint8_t> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31);
        // kSize is a whole number of blocks, so 256 writes give exactly the length that
        // BundleStreamRead1K checks for.
        for (size_t done = 0; done < kSize; done += block.size())
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
        return p.string();
    }();
    return path;
}

void XorInPlace(benchmark::State& state) {
    auto& b = Buffer();
    for (auto _ : state) {
        // Each pass changes the shared buffer and the next one restores it: 0x5A ^ 0xA7 = 0xFD,
        // and 0xFD ^ 0xA7 = 0x5A.
        engine::XorInPlace(b.data(), b.size(), 0xA7);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void Memcpy(benchmark::State& state) {
    auto& b = Buffer();
    // Filling the target here touches its pages before timing starts, so memcpy is not charged for
    // their first page faults.
    static std::vector<uint8_t> dst(kSize, 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), b.data(), kSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BundleStreamRead1K(benchmark::State& state) {
    BaseInfo::IsApproved(true);
    std::vector<uint8_t> block(1024);
    for (auto _ : state) {
        BundleStream s(TestFile(), engine::FileMode::Open, engine::FileAccess::Read,
                       engine::FileShare::Read);
        int64_t total = 0;
        while (int32_t n = s.Read(block.data(), 0, 1024)) total += n;
        benchmark::DoNotOptimize(total);
        // A run marked with an error is not stored by the reporter, so its ratio prints as 0.00
        // instead of a speed from a partial read.
        if (total != static_cast<int64_t>(kSize)) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void PosixRead1M(benchmark::State& state) {
    std::vector<uint8_t> block(1 << 20);
    for (auto _ : state) {
        int fd = ::open(TestFile().c_str(), O_RDONLY);
        int64_t total = 0;
        while (ssize_t n = ::read(fd, block.data(), block.size())) {
            // -1 counts as true in the loop condition, so without this a failing read would loop
            // on and lower the total.
            if (n < 0) break;
            total += n;
        }
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(XorInPlace)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PosixRead1M)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BundleStreamRead1K)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (!r.error_occurred && r.iterations > 0)
                seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Times are in the unit each benchmark asked for, milliseconds for these four; it cancels out
    // in a ratio.
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Writes the file now, so that the first benchmark to use it does not have the writing in its
    // time.
    TestFile();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::remove(TestFile().c_str());
    auto ratio = [&](const char* reference, const char* measured) {
        auto a = reporter.seconds.find(reference), b = reporter.seconds.find(measured);
        // Reference time over measured time gives a speed ratio: 40 ms against 20 ms is 2.00,
        // twice as fast. A benchmark that was filtered out or failed gives 0.
        return a == reporter.seconds.end() || b == reporter.seconds.end() ? 0.0
                                                                          : a->second / b->second;
    };
    // The names carry the suffix that MinTime(1.0) adds; with another minimum time these lookups
    // would find nothing and print 0.00.
    std::printf("ratio xor_in_place/memcpy (speed, aim >= 1.0): %.2f\n",
                ratio("Memcpy/min_time:1.000", "XorInPlace/min_time:1.000"));
    std::printf("ratio bundle_stream_1k/read_1m (speed, aim >= 0.5): %.2f\n",
                ratio("PosixRead1M/min_time:1.000", "BundleStreamRead1K/min_time:1.000"));
    benchmark::Shutdown();
    return 0;
}
