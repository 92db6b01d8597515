#pragma once
// A render marshaller fed by a capture clock that runs off by some parts per
// million, without threads: each simulated 10 ms the capture side writes its
// samples into the reader's ring through the pipe's Write, and the render
// side calls Receive for a period of 480 frames at 48000 Hz. The capture
// signal counts its samples (1, 2, 3, ...; 0 is the FIFO's padding), so the
// newest value in each rendered block tells how old the sidechain is.
//
// Header-only, shared by the marshaller test and the engine benchmark. The
// marshaller must be set up by the caller (OpenThreadlessReader); the
// resampler is whatever the caller's thread creates.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/KORAudioDataFloat.h"
#include "engine/KORNamedPipeMarshall.h"

struct PipeDriftFigures {
    uint32_t periods = 0;
    uint32_t maxFifoFill = 0;    // samples left in the FIFO after a call, largest
    uint32_t maxReceived = 0;    // Receive's answer (the fill before the block), largest
    uint32_t fifoBound = 0;      // 10 ms at the render rate
    double maxDelayMs = 0;       // age of the newest rendered sample, largest
    double lastDelayMs = 0;      // the same in the last period
    uint64_t paddedSamples = 0;  // rendered zeros after the first capture sample arrived
};

// A render marshaller as its owner leaves it, without the pipe's thread: the
// reader opened, the pipe rate known from a message as the thread would
// accept it, and running.
inline bool OpenThreadlessReader(KORNamedPipeMarshall& marshall, uint32_t pipeRate = 16000) {
    marshall.OpenReader();
    marshall.SetRunning(true);
    PipeAudioMessage rate = {};
    rate.rate = pipeRate;
    return marshall.Pipe().AcceptMessage(rate);
}

inline PipeDriftFigures RunPipeDrift(KORNamedPipeMarshall& marshall, double ppm, uint32_t seconds) {
    constexpr uint32_t kRenderRate = 48000;
    constexpr uint32_t kPeriodFrames = 480;
    const double captureRate = 16000.0 * (1.0 + ppm * 1e-6);
    PipeDriftFigures figures;
    figures.periods = seconds * 100;
    figures.fifoBound = kRenderRate / 100;

    KORAudioDataFloat block;
    std::vector<float> chunk(1024);
    uint64_t captured = 0;
    bool started = false;
    for (uint32_t period = 0; period < figures.periods; ++period) {
        const uint64_t due = static_cast<uint64_t>((period + 1) * captureRate / 100.0);
        const uint32_t count = static_cast<uint32_t>(due - captured);
        for (uint32_t i = 0; i < count; ++i) chunk[i] = static_cast<float>(captured + 1 + i);
        marshall.Pipe().Write(chunk.data(), count);
        captured = due;

        block.Init(kPeriodFrames, 1, kRenderRate);
        block.SetChannelType(0, kChannelTypeSidechain);
        const uint32_t received = marshall.Receive(block);
        figures.maxReceived = std::max(figures.maxReceived, received);
        figures.maxFifoFill = std::max(figures.maxFifoFill, marshall.GetFifoFill());

        const float* samples = block.GetBuffer(false, true);
        float newest = 0;
        for (uint32_t f = 0; f < kPeriodFrames; ++f) {
            if (samples[f] != 0) {
                newest = std::max(newest, samples[f]);
                started = true;
            } else if (started) {
                ++figures.paddedSamples;
            }
        }
        block.ReleaseBuffer();
        if (newest > 0) {
            figures.lastDelayMs = (static_cast<double>(captured) - newest) * 1000.0 / 16000.0;
            figures.maxDelayMs = std::max(figures.maxDelayMs, figures.lastDelayMs);
        }
    }
    return figures;
}
