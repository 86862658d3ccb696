// Start-up to the first paint of the main window, Keepmere beside a minimal
// Qt Widgets program that opens one window, measured in the same run: each
// iteration starts a fresh process and times it until the window has been
// painted. Keepmere runs with an empty vault in a temporary data folder and
// no update server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string scratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/km-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Runs `program` and returns the seconds until it printed its first line.
double secondsToFirstPaint(const std::string& program, const std::string& folder) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args{const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                            nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    char c = 0;
    const bool painted = read(out[0], &c, 1) == 1;
    const auto end = std::chrono::steady_clock::now();
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!painted) throw std::runtime_error(program + " ended without painting");
    return std::chrono::duration<double>(end - start).count();
}

std::map<std::string, double>& meanSeconds() {
    static std::map<std::string, double> means;
    return means;
}

void run(benchmark::State& state, const std::string& name, const std::string& program) {
    const std::string folder = scratchFolder();
    double total = 0;
    for (auto _ : state) {
        const double seconds = secondsToFirstPaint(program, folder);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    std::filesystem::remove_all(folder);
    meanSeconds()[name] = total / static_cast<double>(state.iterations());
}

void BM_MinimalQtWindowFirstPaint(benchmark::State& state) {
    run(state, "minimal", KM_MINIMAL_PROBE);
}
void BM_KeepmereFirstPaint(benchmark::State& state) { run(state, "keepmere", KM_STARTUP_PROBE); }

BENCHMARK(BM_MinimalQtWindowFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_KeepmereFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& means = meanSeconds();
    if (means.count("minimal") && means.count("keepmere") && means.at("minimal") > 0) {
        std::printf(
            "start-up to first paint: Keepmere %.1f ms, minimal Qt window %.1f ms, ratio %.2f\n",
            means.at("keepmere") * 1000, means.at("minimal") * 1000,
            means.at("keepmere") / means.at("minimal"));
    }
    return 0;
}
