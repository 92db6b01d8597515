// Crossfade, meter and capture-pipe section: nanoseconds and heap allocations
// per 10 ms period (480 frames at 48000 Hz) of the crossfade's ramp, a meter
// write, the render marshaller's Receive and the capture marshaller's Send
// through the resampler stand-in; then ten simulated minutes of capture clock
// drift against render periods, with the FIFO's largest fill and the
// sidechain's largest delay.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/KORAPOSharedMeter.h"
#include "engine/KORAudioDataFloat.h"
#include "engine/KORNamedPipeMarshall.h"
#include "engine/KORXFadeFunction.h"
#include "platform/KorRealtime.h"
#include "tests/bench/BenchStandin.h"
#include "tests/bench/BenchSupport.h"
#include "tests/support/PipeDriftRun.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 480;
constexpr uint32_t kPeriods = 3000;
// Periods run before the measured ones, so the marshallers' converter and
// blocks have met their largest period (a pipe backlog, the full ask).
constexpr uint32_t kSettlePeriods = 200;

KORAudioDataFloat Constant(uint32_t channels, float value) {
    std::vector<float> samples(static_cast<size_t>(kFrames) * channels, value);
    KORAudioDataFloat block;
    block.Assign(samples.data(), kFrames, channels, true, kRate);
    return block;
}

bool Print(const char* name, const char* channels, const PeriodFigures& figures) {
    PrintFiguresRow(name, channels, kRate, figures);
    return figures.allocationsPerPeriod == 0;
}

PeriodFigures MeasureInPeriods(const std::function<void()>& period) {
    for (uint32_t i = 0; i < kSettlePeriods; ++i) {
        KorPeriodScope scope;
        period();
    }
    return MeasurePeriods(kPeriods, [&] {
        KorPeriodScope scope;
        period();
    });
}

bool CrossfadeRow(uint32_t channels) {
    KORXFadeFunction fade;
    KORAudioDataFloat old = Constant(channels, 0.25f);
    KORAudioDataFloat out = Constant(channels, 0.5f);
    // Every period is ramp: re-armed, so all 480 frames mix.
    const PeriodFigures figures = MeasureInPeriods([&] {
        fade.Start(kRate, 0);
        fade.Apply(old, out);
    });
    char count[8];
    std::snprintf(count, sizeof(count), "%u", channels);
    return Print("crossfade Apply (ramp)", count, figures);
}

bool MeterRow() {
    KORAPOSharedMeter meter;
    KORAPOEndpointInfo endpoint;
    endpoint.displayName = L"KorApoBench_" + std::to_wstring(GetCurrentProcessId());
    if (!meter.OpenCreate(endpoint, 1)) {
        std::printf("meter could not be opened\n");
        return false;
    }
    std::vector<float> levels = {0.5f, 0.25f};
    return Print("meter write", "2", MeasureInPeriods([&] { (void)meter.Update(levels, false); }));
}

bool ReceiveRow() {
    KORNamedPipeMarshall marshall;
    (void)OpenThreadlessReader(marshall);
    std::vector<float> capture(1000, 0.1f);
    marshall.Pipe().Write(capture.data(), 1000);  // a backlog: the first periods read the full ask
    KORAudioDataFloat block;
    // The capture side's 160 samples per period are written in the period too.
    const PeriodFigures figures = MeasureInPeriods([&] {
        marshall.Pipe().Write(capture.data(), 160);
        block.Init(kFrames, 1, kRate);
        block.SetChannelType(0, kChannelTypeSidechain);
        marshall.Receive(block);
    });
    return Print("pipe Receive (+ the 160 written)", "1", figures);
}

bool SendRow() {
    KORNamedPipeMarshall marshall;
    marshall.Pipe().Init(&marshall, KORNamedPipeMarshall::kPipeRate, KORNamedPipeAudio::kRoleClientWriter);
    marshall.SetRunning(true);
    KORAudioDataFloat block = Constant(2, 0.3f);
    float drained[KORNamedPipeAudio::kRingSamples];
    // The pipe thread's draining is done in the period too.
    const PeriodFigures figures = MeasureInPeriods([&] {
        marshall.Send(block);
        marshall.Pipe().Read(drained, KORNamedPipeAudio::kRingSamples);
    });
    return Print("pipe Send (+ the pipe's drain)", "2", figures);
}

void DriftRow(double ppm) {
    KORNamedPipeMarshall marshall;
    (void)OpenThreadlessReader(marshall);
    const PipeDriftFigures figures = RunPipeDrift(marshall, ppm, 600);
    std::printf(
        "%+5.0f ppm: largest FIFO fill %u samples (%.2f ms; bound %u), largest sidechain delay %.2f ms, "
        "last %.2f ms, %llu padded samples\n",
        ppm, figures.maxFifoFill, figures.maxFifoFill * 1000.0 / kRate, figures.fifoBound, figures.maxDelayMs,
        figures.lastDelayMs, static_cast<unsigned long long>(figures.paddedSamples));
}

}  // namespace

bool RunPipeBench() {
    std::printf("crossfade, meter, capture pipe: %u periods of %u frames at %u Hz after %u settling periods\n",
                kPeriods, kFrames, kRate, kSettlePeriods);
    ScopedResamplerStandin standin;
    if (!standin.Ok()) return false;
    PrintFiguresHeader();
    bool ok = CrossfadeRow(2);
    ok = CrossfadeRow(8) && ok;
    ok = MeterRow() && ok;
    ok = ReceiveRow() && ok;
    ok = SendRow() && ok;
    std::printf("steady-state allocations: %s\n", ok ? "none" : "PRESENT");

    // The drift run is a figure, not a count (its bound is a test of its own).
    if (VerdictMode()) return ok;
    std::printf(
        "\ncapture clock drift: 10 simulated minutes, 16000 Hz capture against 480-frame periods at 48000 Hz\n");
    for (double ppm : {-200.0, 0.0, 200.0}) DriftRow(ppm);
    return ok;
}
