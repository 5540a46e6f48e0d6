// The C++ interface and the one-shots against what they are made of
// (Google Benchmark; see README.md).
//
// (c) play, set-volume, stop over 64 sources with a static buffer: through
//     tavelo::source handles against the C functions on the same indices.
// (d) a tick with 64 one-shots playing: tsndTick against tavTick on the same
//     engine (the difference is the one-shots' share), and the 64 source
//     state queries that share is made of, made directly.
//
// Every benchmark runs in several repetitions whose order is shuffled
// (--benchmark_enable_random_interleaving, on unless given otherwise), and
// only their mean, median and spread are reported.
#include <benchmark/benchmark.h>

#include <AL/al.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "tavelo-audio.hpp"

namespace {

constexpr int kSources = 64;
// Many short repetitions, shuffled: a change in the machine's load falls on
// both sides of a comparison alike.
constexpr int kRepetitions = 61;
constexpr double kSecondsPerRepetition = 0.05;

struct Setup {
    tavelo::engine engine{2 * kSources};
    tavelo::buffer shortSound;
    tavelo::buffer longSound; // outlasts every run of the one-shot benchmarks
    std::vector<tavelo::source> handles;
    std::vector<uint16_t> indices; // the same sources, for the C side
};
Setup *setup = nullptr;

void playVolumeStopC(benchmark::State &state)
{
    TavEngine *engine = setup->engine.native();
    for (auto _ : state) {
        for (uint16_t index : setup->indices) {
            tavSourcePlay(engine, index);
            tavSourceSetVolume(engine, index, 0.5f);
            tavSourceStop(engine, index);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSources);
}

void playVolumeStopCpp(benchmark::State &state)
{
    for (auto _ : state) {
        for (tavelo::source &source : setup->handles) {
            source.play();
            source.set_volume(0.5f);
            source.stop();
        }
    }
    state.SetItemsProcessed(state.iterations() * kSources);
}

// Starts 64 one-shots for one run, and stops them after it.
struct PlayingOneShots {
    explicit PlayingOneShots(benchmark::State &state) : state(state)
    {
        for (int i = 0; i < kSources; ++i)
            setup->engine.play_once(setup->longSound, {7, 1.0f, 1.0f, 0.0f});
        if (setup->engine.one_shots_playing() != kSources)
            state.SkipWithError("the one-shots did not start");
    }
    ~PlayingOneShots()
    {
        if (setup->engine.one_shots_playing() != kSources)
            state.SkipWithError("a one-shot ended during the run");
        setup->engine.stop_group(7);
    }
    benchmark::State &state;
};

void tickWithOneShots(benchmark::State &state)
{
    PlayingOneShots playing(state);
    TavEngine *engine = setup->engine.native();
    for (auto _ : state)
        tsndTick(engine);
}

void engineTickOnly(benchmark::State &state)
{
    PlayingOneShots playing(state);
    TavEngine *engine = setup->engine.native();
    for (auto _ : state)
        tavTick(engine);
}

void stateQueriesOnly(benchmark::State &state)
{
    PlayingOneShots playing(state);
    std::vector<ALuint> names;
    const TavEngineState *engineState = setup->engine.native()->state;
    for (uint16_t i = 1; i < engineState->sourcesUse; ++i)
        if (engineState->sources[i].retainCount && engineState->sources[i].groupIndex == 7)
            names.push_back(engineState->sources[i].idSourceAL);
    for (auto _ : state) {
        for (ALuint name : names) {
            ALint alState = 0;
            alGetSourcei(name, AL_SOURCE_STATE, &alState);
            benchmark::DoNotOptimize(alState);
        }
    }
}

void registerAll()
{
    auto repeated = [](benchmark::internal::Benchmark *bench) {
        bench->Repetitions(kRepetitions)->MinTime(kSecondsPerRepetition);
        bench->ReportAggregatesOnly(true);
    };
    repeated(benchmark::RegisterBenchmark("c/play_volume_stop_x64", playVolumeStopC));
    repeated(benchmark::RegisterBenchmark("cpp/play_volume_stop_x64", playVolumeStopCpp));
    repeated(benchmark::RegisterBenchmark("tick/tsndTick_64_one_shots", tickWithOneShots));
    repeated(benchmark::RegisterBenchmark("tick/tavTick_same_engine", engineTickOnly));
    repeated(benchmark::RegisterBenchmark("tick/64_state_queries", stateQueriesOnly));
}

} // namespace

int main(int argc, char **argv)
{
    auto owned = std::make_unique<Setup>();
    setup = owned.get();
    if (!setup->engine) {
        std::fprintf(stderr, "no engine\n");
        return 1;
    }
    const tavelo::audio_desc desc = tavelo::pcm_desc(1, 16, 22050);
    setup->shortSound = setup->engine.make_buffer(desc, nullptr, 22050 * 2);
    setup->longSound = setup->engine.make_buffer(desc, nullptr, 22050 * 2 * 600);
    for (int i = 0; i < kSources; ++i) {
        tavelo::source source = setup->engine.assign_source();
        if (!source || !source.set_buffer(setup->shortSound)) {
            std::fprintf(stderr, "no source %d\n", i);
            return 1;
        }
        setup->indices.push_back(source.index());
        setup->handles.push_back(std::move(source));
    }

    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
