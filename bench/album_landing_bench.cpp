// What an album's landing checks cost: the targets checked before pass 1 (a folder in a
// target's place, a name the volume cannot hold), the run's claims with names compared as
// each folder compares them, and the landing itself, whole (each replaced copy kept aside
// until every rename succeeded) against one rename per copy. Twelve one-second stereo
// copies in a scratch folder of TMPDIR; the argument is whether the targets hold an
// earlier run's copies.

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/output/targets.h"
#include "engine/output/write_attenuated.h"
#include "engine/samples.h"

namespace fs = std::filesystem;
using namespace vandrel;

namespace {

constexpr int TRACKS = 12;

// Twelve masters in a fresh folder, and their targets in its "ADM".
struct Album {
    fs::path folder;
    std::vector<fs::path> sources, targets;

    explicit Album(bool earlier_copies) {
        folder =
            fs::temp_directory_path() / ("vandrel-bench-landing-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "ADM");
        const std::vector<float> second(44100 * 2, 0.25f);
        for (int k = 0; k < TRACKS; ++k) {
            sources.push_back(folder / ("Track " + std::to_string(k + 1) + ".wav"));
            targets.push_back(attenuated_target(sources.back(), ""));
            SampleWriter w(sources.back(), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100);
            w.write(std::span<const float>(second));
            w.close();
            if (earlier_copies) fs::copy_file(sources.back(), targets.back());
        }
    }
    ~Album() { fs::remove_all(folder); }

    std::vector<StagedCopy> stage() const {
        std::vector<StagedCopy> staged;
        for (const auto& src : sources)
            staged.push_back(stage_attenuated(src, -1.0, "", nullptr, nullptr, CopyOptions{}));
        return staged;
    }
    void clear_targets(bool earlier_copies) const {
        for (int k = 0; k < TRACKS; ++k) {
            fs::remove(targets[k]);
            if (earlier_copies) fs::copy_file(sources[k], targets[k]);
        }
    }
};

void BM_TargetChecksBeforePass1(benchmark::State& state) {
    const Album album(state.range(0) != 0);
    for (auto _ : state) {
        for (const auto& t : album.targets)
            benchmark::DoNotOptimize(target_problem(t));
    }
    state.SetItemsProcessed(state.iterations() * TRACKS);
}

void BM_ClaimsAsFoldersCompareNames(benchmark::State& state) {
    const Album album(state.range(0) != 0);
    for (auto _ : state) {
        RunOutputs outputs(album.sources);  // probes each folder where the answer matters
        for (int k = 0; k < TRACKS; ++k)
            outputs.claim(album.targets[k], album.sources[k]);
    }
    state.SetItemsProcessed(state.iterations() * TRACKS);
}

void BM_LandWhole(benchmark::State& state) {
    const bool earlier = state.range(0) != 0;
    const Album album(earlier);
    for (auto _ : state) {
        state.PauseTiming();
        album.clear_targets(earlier);
        auto staged = album.stage();
        std::vector<StagedCopy*> copies;
        for (auto& c : staged)
            copies.push_back(&c);
        state.ResumeTiming();
        benchmark::DoNotOptimize(land_together(copies));
    }
    state.SetItemsProcessed(state.iterations() * TRACKS);
}

void BM_LandOneRenameEach(benchmark::State& state) {
    const bool earlier = state.range(0) != 0;
    const Album album(earlier);
    for (auto _ : state) {
        state.PauseTiming();
        album.clear_targets(earlier);
        auto staged = album.stage();
        state.ResumeTiming();
        for (auto& c : staged)
            benchmark::DoNotOptimize(c.land());
    }
    state.SetItemsProcessed(state.iterations() * TRACKS);
}

}  // namespace

BENCHMARK(BM_TargetChecksBeforePass1)->Arg(0)->Arg(1);
BENCHMARK(BM_ClaimsAsFoldersCompareNames)->Arg(0)->Arg(1);
// Staging each round costs far more than the landing measured: a fixed number of rounds.
BENCHMARK(BM_LandWhole)->Arg(0)->Arg(1)->Iterations(200);
BENCHMARK(BM_LandOneRenameEach)->Arg(0)->Arg(1)->Iterations(200);
BENCHMARK_MAIN();
