// Speed of the hiding engine beside the bare system calls it is built on.
// Each figure is printed with the ratio it is judged by.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/IShroudwareAx.h"

namespace {

// Each benchmark that works on a list of items uses this many, so the paired benchmarks whose
// ratios are printed compare equal counts.
constexpr int kItems = 10000;

// Turns any failed setup or measured step into a runtime_error, so the run stops instead of timing
// a broken state.
void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Creates or truncates the file with mode 0644 and gives it `size` bytes. posix_fallocate is tried
// first. Only when it returns an error are 1 MiB blocks of 'x' written instead, the last one cut
// to what remains. A size of 0 leaves the file empty.
void makeFile(const std::string& path, off_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd >= 0, "cannot create " + path);
    // Real blocks, not a sparse hole: the point is that their number does not matter.
    if (size > 0 && posix_fallocate(fd, 0, size) != 0) {
        std::vector<char> block(1 << 20, 'x');
        // For example, a size of 1024 gives one write of min(1048576, 1024) = 1024 bytes; 1 GiB
        // gives 1024 full blocks.
        for (off_t done = 0; done < size; done += static_cast<off_t>(block.size()))
            check(write(fd, block.data(), std::min<off_t>(block.size(), size - done)) > 0,
                  "cannot fill " + path);
    }
    close(fd);
}

// The folders shared by all benchmarks: a work folder of kItems files and
// the engine's data folder, removed at the end.
struct Scene {
    // The root goes under TMPDIR, or under /tmp when TMPDIR is unset or empty. mkdtemp rewrites
    // the XXXXXX in place, so `pattern` then holds the real path. `data` is only named here and
    // handed to createShroudware.
    Scene() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/km-bench-XXXXXX";
        check(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
        root = pattern;
        data = root + "/data";
        work = root + "/work";
        bare = root + "/bare-store";
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(bare);
        // All 10000 files, 100 bytes each, are made before any benchmark runs, even when a filter
        // selects none that use them.
        for (int i = 0; i < kItems; ++i) {
            files.push_back(work + "/file-" + std::to_string(i) + ".txt");
            makeFile(files.back(), 100);
        }
    }
    // Removing the whole root also removes both engine stores, so each process starts from empty
    // stores.
    ~Scene() { std::filesystem::remove_all(root); }

    std::string root, data, work, bare;
    std::vector<std::string> files;
};

// Set in main before any benchmark runs; the benchmark functions dereference it without a check.
Scene* scene = nullptr;

// Each call makes a new engine over the same data folder and binds the "keepmere" engine; a failed
// bind throws.
std::unique_ptr<km::IShroudwareAx> bindEngine() {
    auto engine = km::createShroudware(scene->data);
    check(engine->SetCurrentHidingEngine("keepmere"), "the engine did not bind");
    return engine;
}

// Puts every file into the list once (unlocked), outside any measurement.
void fillList() {
    auto engine = bindEngine();
    // Benchmarks share one list: once an earlier call has filled it, later calls only bind and
    // return. Only the count is checked, not the lock state of the items.
    if (engine->Count() == kItems) return;
    for (const auto& file : scene->files) check(engine->HideFile(file), "cannot hide " + file);
    // Every index is set to unlocked, whatever state hiding left it in; these results are not
    // checked.
    for (int i = 0; i < kItems; ++i) engine->SetItemState(i, false);
}

// Each iteration locks then unlocks all 10000 items. The items-processed figure counts each item
// once, although it changes state twice.
void BM_EngineLockUnlock10000(benchmark::State& state) {
    fillList();
    auto engine = bindEngine();
    for (auto _ : state) {
        for (int i = 0; i < kItems; ++i) check(engine->SetItemState(i, true), "lock failed");
        for (int i = 0; i < kItems; ++i) check(engine->SetItemState(i, false), "unlock failed");
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// Baseline for the lock benchmark: each file is renamed into bare-store under its index and back
// again. RENAME_NOREPLACE makes a leftover target stop the run rather than be overwritten.
void BM_BareRenameLoop10000(benchmark::State& state) {
    std::vector<std::string> stored;
    // The target paths are built before timing, so only the renameat2 calls are measured.
    for (int i = 0; i < kItems; ++i) stored.push_back(scene->bare + "/" + std::to_string(i));
    for (auto _ : state) {
        for (int i = 0; i < kItems; ++i)
            check(renameat2(AT_FDCWD, scene->files[i].c_str(), AT_FDCWD, stored[i].c_str(),
                            RENAME_NOREPLACE) == 0,
                  "rename failed");
        for (int i = 0; i < kItems; ++i)
            check(renameat2(AT_FDCWD, stored[i].c_str(), AT_FDCWD, scene->files[i].c_str(),
                            RENAME_NOREPLACE) == 0,
                  "rename back failed");
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// Times creating and binding an engine over the 10000-item store, plus Count(). Destroying the
// engine is paused out of the timing.
void BM_BindEngineWith10000Items(benchmark::State& state) {
    fillList();
    // Half of them locked, so reconciling finds both kinds.
    {
        auto engine = bindEngine();
        for (int i = 0; i < kItems; i += 2) engine->SetItemState(i, true);
    }
    for (auto _ : state) {
        auto engine = bindEngine();
        benchmark::DoNotOptimize(engine->Count());
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    // Unlocks the even items again, because fillList checks only the count and would leave them
    // locked for any later benchmark.
    auto engine = bindEngine();
    for (int i = 0; i < kItems; i += 2) engine->SetItemState(i, false);
}

// Baseline for binding: one lstat per file; passing its result to DoNotOptimize keeps each call.
void BM_StatEach10000(benchmark::State& state) {
    struct stat st {};
    for (auto _ : state)
        for (const auto& file : scene->files) benchmark::DoNotOptimize(lstat(file.c_str(), &st));
}

// A separate store, sized-data, keeps these hides out of the 10000-item list. Only HideFile is
// timed; the paused UnhideFile returns the folder to the same state before every iteration.
void hideFolderOfSize(benchmark::State& state, off_t size) {
    const std::string folder = scene->root + "/sized-" + std::to_string(size);
    std::filesystem::create_directories(folder);
    makeFile(folder + "/content.bin", size);
    auto engine = km::createShroudware(scene->root + "/sized-data");
    check(engine->SetCurrentHidingEngine("keepmere"), "the engine did not bind");
    for (auto _ : state) {
        check(engine->HideFile(folder), "cannot hide " + folder);
        state.PauseTiming();
        check(engine->UnhideFile(folder), "cannot reveal " + folder);
        state.ResumeTiming();
    }
    engine.reset();
    std::filesystem::remove_all(folder);
}

void BM_HideFolderOf1KiB(benchmark::State& state) { hideFolderOfSize(state, 1024); }
// 1 << 30 is 1073741824 bytes. Compared with the 1 KiB run, it shows whether hiding time grows
// with the folder's content.
void BM_HideFolderOf1GiB(benchmark::State& state) { hideFolderOfSize(state, off_t{1} << 30); }

// Iteration counts are fixed and equal within each printed pair (3 and 3, 5 and 5, 50 and 50),
// which keeps the 10000-item passes to a bounded run time.
BENCHMARK(BM_EngineLockUnlock10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareRenameLoop10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BindEngineWith10000Items)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatEach10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HideFolderOf1KiB)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_HideFolderOf1GiB)->Unit(benchmark::kMicrosecond)->Iterations(50);

// Keeps the times of each benchmark so the ratios can be printed at the end.
// Both clocks are shown: wall time is what a person waits, CPU time is less
// disturbed by other work on a shared machine.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Times are keyed by the name cut at its first '/'. With a fixed iteration count,
    // "BM_StatEach10000/iterations:5" is stored as "BM_StatEach10000", the name printRatio asks
    // for. A later run of the same name overwrites the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            real[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
            cpu[name.substr(0, name.find('/'))] = run.GetAdjustedCPUTime();
        }
    }
    void printRatio(const char* what, const std::string& a, const std::string& b,
                    const char* limit) const {
        // Prints nothing when either benchmark did not run, for example when excluded by
        // --benchmark_filter. The limit text is printed as given and not checked against the
        // ratio.
        if (!real.count(a) || !real.count(b)) return;
        std::printf("%s: %.2fx wall, %.2fx CPU (%s)\n", what, real.at(a) / real.at(b),
                    cpu.at(a) / cpu.at(b), limit);
    }
    std::map<std::string, double> real, cpu;
};

}  // namespace

// Initialize removes the benchmark flags from argv before anything else. The Scene lives on main's
// stack, so its folders are deleted only when main returns.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Scene shared;
    scene = &shared;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("engine lock+unlock per item / bare renameat2 loop",
                        "BM_EngineLockUnlock10000", "BM_BareRenameLoop10000", "limit 3x");
    reporter.printRatio("bind with reconcile of 10000 items / one lstat per item",
                        "BM_BindEngineWith10000Items", "BM_StatEach10000", "limit 3x");
    reporter.printRatio("HideFile of a 1 GiB folder / of a 1 KiB folder", "BM_HideFolderOf1GiB",
                        "BM_HideFolderOf1KiB", "same within noise");
    benchmark::Shutdown();
    return 0;
}
