// Speed of the password cipher and of the INI store, each beside the plain
// work it builds on: nettle's RC4 alone, and reading or writing the same
// bytes with std::ifstream / std::ofstream. The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nettle/arcfour.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "core/Cipher.h"
#include "core/IniFile.h"

namespace {

// Each cipher benchmark reports its bytes processed as iterations times this size.
constexpr std::size_t kCipherBytes = 8 * 1024 * 1024;
// One header every 100 lines gives 100 sections, Section0 to Section99, and 9,900 key lines.
constexpr int kIniLines = 10000;
const std::string kBenchPassphrase = "b!n";

const std::string& passwordText() {
    // Built once, on first use, and shared by every benchmark that reads it.
    static const std::string text = [] {
        std::string t(kCipherBytes, '\0');
        // Every byte is printable ASCII from 0x21 to 0x7E: i=0 gives 0x21 and i=1 gives 0x40.
        // Because 31 and 94 share no factor, each of the 94 values appears once per 94 bytes.
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>(0x21 + (i * 31) % 94);
        return t;
    }();
    return text;
}

const std::string& storedText() {
    // Made with the same call and flag as the encrypt benchmark, so the decrypt benchmark works on
    // real cipher output.
    static const std::string text = km::CryptPasswordText(passwordText(), kBenchPassphrase, true);
    return text;
}

void BM_CryptPasswordTextEncrypt(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(km::CryptPasswordText(passwordText(), kBenchPassphrase, true));
    state.SetBytesProcessed(state.iterations() * kCipherBytes);
}
BENCHMARK(BM_CryptPasswordTextEncrypt)->Unit(benchmark::kMillisecond);

void BM_CryptPasswordTextDecrypt(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(km::CryptPasswordText(storedText(), kBenchPassphrase, false));
    state.SetBytesProcessed(state.iterations() * kCipherBytes);
}
BENCHMARK(BM_CryptPasswordTextDecrypt)->Unit(benchmark::kMillisecond);

void BM_NettleArcfourAlone(benchmark::State& state) {
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::string output(kCipherBytes, '\0');
    for (auto _ : state) {
        // The context is keyed inside the loop, so each iteration times key set-up plus one pass
        // over 8 MiB into a buffer allocated before the loop.
        arcfour_ctx ctx;
        arcfour_set_key(&ctx, sizeof key, key);
        arcfour_crypt(&ctx, kCipherBytes, reinterpret_cast<uint8_t*>(output.data()),
                      reinterpret_cast<const uint8_t*>(passwordText().data()));
        // Keeps the compiler from dropping the crypt, whose output is otherwise unused.
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * kCipherBytes);
}
BENCHMARK(BM_NettleArcfourAlone)->Unit(benchmark::kMillisecond);

// A configuration file of 10,000 lines in Windows-1252: sections of 100 lines.
class IniFixture {
public:
    // The folder sits under TMPDIR, or under /tmp when TMPDIR is unset or empty; the process
    // aborts if the folder cannot be made.
    IniFixture() {
        const char* base = std::getenv("TMPDIR");
        folder_ = std::string(base && *base ? base : "/tmp") + "/km-bench-XXXXXX";
        if (mkdtemp(folder_.data()) == nullptr) std::abort();
        path_ = folder_ + "/kmconfig.ini";
        copyPath_ = folder_ + "/plain.ini";
        std::string text;
        for (int line = 0; line < kIniLines; ++line) {
            if (line % 100 == 0)
                text += "[Section" + std::to_string(line / 100) + "]\r\n";
            else
                text += "Key" + std::to_string(line) + "=Value caf\xE9 " + std::to_string(line) +
                        "\r\n";
        }
        // The plain write benchmarks write these exact bytes, so they and the INI save handle the
        // same content.
        bytes_ = text;
        std::ofstream(path_, std::ios::binary) << bytes_;
    }
    // Runs at static destruction after main returns, removing both files and then the emptied
    // folder.
    ~IniFixture() {
        std::remove(path_.c_str());
        std::remove(copyPath_.c_str());
        rmdir(folder_.c_str());
    }
    const std::string& path() const { return path_; }
    const std::string& copyPath() const { return copyPath_; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string folder_, path_, copyPath_, bytes_;
};

IniFixture& iniFixture() {
    // The fixture is built by the first benchmark that asks for it and lives until the program
    // exits.
    static IniFixture fixture;
    return fixture;
}

void BM_IniLoad(benchmark::State& state) {
    for (auto _ : state) {
        // Constructing the IniFile inside the loop times the whole load; the one lookup keeps the
        // result in use.
        km::IniFile ini(iniFixture().path());
        benchmark::DoNotOptimize(ini.readString("Section50", "Key5050", ""));
    }
}
BENCHMARK(BM_IniLoad)->Unit(benchmark::kMicrosecond);

void BM_PlainIfstreamRead(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(iniFixture().path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PlainIfstreamRead)->Unit(benchmark::kMicrosecond);

void BM_IniSave(benchmark::State& state) {
    // Loaded once outside the loop, so only updateFile is timed.
    const km::IniFile ini(iniFixture().path());
    for (auto _ : state) ini.updateFile();
}
BENCHMARK(BM_IniSave)->Unit(benchmark::kMicrosecond);

void BM_PlainOfstreamWrite(benchmark::State& state) {
    for (auto _ : state) {
        // Truncating on every open makes each iteration write the whole file afresh, to copyPath
        // rather than to the fixture the load benchmarks read.
        std::ofstream out(iniFixture().copyPath(), std::ios::binary | std::ios::trunc);
        out << iniFixture().bytes();
    }
}
BENCHMARK(BM_PlainOfstreamWrite)->Unit(benchmark::kMicrosecond);

// The same with the data flushed to disk, as a save that must survive a crash
// does.
void BM_PlainOfstreamWriteAndFsync(benchmark::State& state) {
    for (auto _ : state) {
        {
            std::ofstream out(iniFixture().copyPath(), std::ios::binary | std::ios::trunc);
            out << iniFixture().bytes();
        }
        // The inner scope has already closed the stream, so its data has reached the kernel before
        // this descriptor is synced.
        const int fd = open(iniFixture().copyPath().c_str(), O_RDONLY);
        fsync(fd);
        close(fd);
    }
}
BENCHMARK(BM_PlainOfstreamWriteAndFsync)->Unit(benchmark::kMicrosecond);

// The part of a save that is not the durable replace: the text form alone.
void BM_IniSaveTextFormOnly(benchmark::State& state) {
    const km::IniFile ini(iniFixture().path());
    // Times only fileBytes, with no file write at all.
    for (auto _ : state) benchmark::DoNotOptimize(ini.fileBytes());
}
BENCHMARK(BM_IniSaveTextFormOnly)->Unit(benchmark::kMicrosecond);

// Remembers each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Prints the usual console output first, then records seconds per iteration by run name.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            // A median aggregate replaces the value recorded from the last iteration run and marks
            // the name, so no later iteration run of that name overwrites it. Without repetitions
            // only iteration runs arrive, and the last one counts.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // With --benchmark_repetitions the median stands for the benchmark.
            if (median) medians_[name] = true;
            // The adjusted time is in the run's unit; dividing by the unit's multiplier gives
            // seconds, so 250 ms becomes 250 / 1000 = 0.25 s.
            if (median || (run.run_type == Run::RT_Iteration && !medians_[name]))
                seconds_[name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    void printRatio(const char* label, const std::string& a, const std::string& b) const {
        const auto x = seconds_.find(a), y = seconds_.find(b);
        // Skipped when either benchmark was filtered out or failed, or when the plain time is not
        // positive, which also prevents a division by zero.
        if (x == seconds_.end() || y == seconds_.end() || y->second <= 0) return;
        std::printf("%-44s %6.2fx\n", label, x->second / y->second);
    }

private:
    std::map<std::string, double> seconds_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // An unknown flag ends the program before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Passing this reporter keeps the normal console output while it also collects the times.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A ratio above 1 means slower than the plain work: 12 ms against 8 ms prints 1.50x.
    std::printf("\nRatios (time / time of the plain work):\n");
    reporter.printRatio("CryptPasswordText encrypt / arcfour_crypt", "BM_CryptPasswordTextEncrypt",
                        "BM_NettleArcfourAlone");
    reporter.printRatio("CryptPasswordText decrypt / arcfour_crypt", "BM_CryptPasswordTextDecrypt",
                        "BM_NettleArcfourAlone");
    reporter.printRatio("INI load / ifstream read", "BM_IniLoad", "BM_PlainIfstreamRead");
    reporter.printRatio("INI save / ofstream write", "BM_IniSave", "BM_PlainOfstreamWrite");
    reporter.printRatio("INI save / ofstream write + fsync", "BM_IniSave",
                        "BM_PlainOfstreamWriteAndFsync");
    reporter.printRatio("INI text form only / ofstream write", "BM_IniSaveTextFormOnly",
                        "BM_PlainOfstreamWrite");
    benchmark::Shutdown();
    return 0;
}
