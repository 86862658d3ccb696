/*
 * Times three parts of the update check on an in-memory PAD description: decoding its Windows-1252
 * bytes into UTF-8, reaching the update decision from the decoded text, and searching for an
 * offered version in text that holds none.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/TextEncoding.h"
#include "core/UpdateCheck.h"

namespace {

// A description of the usual size: a few kilobytes of other PAD elements with
// the two values the program reads near the end.
std::string typicalDescription() {
    std::string text = "<?xml version=\"1.0\" encoding=\"Windows-1252\" ?>\r\n<XML_DIZ_INFO>\r\n";
    // 120 repeated elements bring the text to a few kilobytes. Each one carries two bytes above
    // 0x7F, so the decoder must convert bytes rather than only copy ASCII.
    for (int i = 0; i < 120; ++i)
        text +=
            "<Program_Description_" + std::to_string(i) +
            ">Keeps folders and files hidden behind one password \xe9\x80.</Program_Description_" +
            std::to_string(i) + ">\r\n";
    text +=
        "<Program_Version>2.9.0.0</Program_Version>\r\n"
        "<Primary_Download_URL>https://example.org/get?f=setup.exe&amp;v=2</"
        "Primary_Download_URL>\r\n"
        "</XML_DIZ_INFO>\r\n";
    return text;
}

void BM_DecodeDescription(benchmark::State& state) {
    const std::string bytes = typicalDescription();
    for (auto _ : state) benchmark::DoNotOptimize(km::windows1252ToUtf8(bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeDescription);

void BM_DecideUpdate(benchmark::State& state) {
    // Decoded once outside the loop, so only decideUpdate is timed.
    const std::string text = km::windows1252ToUtf8(typicalDescription());
    for (auto _ : state)
        benchmark::DoNotOptimize(km::decideUpdate(text, [](const std::string&) { return true; }));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecideUpdate);

void BM_VersionNotFound(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(km::offeredVersion(text));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Arguments of 16384 and 1048576 bytes of 'x', where nothing can match. The bytes-per-second
// figure shows how the failed search scales with length.
BENCHMARK(BM_VersionNotFound)->Arg(16 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
