#pragma once
// Delays every channel of a block by a fixed number of frames. A processing
// chain keeps one as its first child and sets its length so that the chain's
// latency stays the same whatever processes it holds.
//
// Each channel has one delay line: a ring of exactly `length` samples, the
// oldest at the read position. Init and SetDelay reshape the lines and are the
// only operations that allocate; Process swaps the block's samples through
// the rings and allocates nothing. Init, SetDelay and Process are never called
// on one object from two threads at once.

#include "platform/KorRealtime.h"
#include "engine/IKORAudioProcess.h"

#include <cstdint>
#include <vector>

class KORAudioProcessDelay : public IKORAudioProcess<float> {
public:
    KORAudioProcessDelay();
    ~KORAudioProcessDelay() override;

    // Adds empty lines or removes lines from the end until there is one per
    // channel; with a length above 0, then brings every line to exactly
    // `length` samples: a longer line loses its newest samples, a shorter one
    // gains silence at its newest end. The rate is not used. Always true.
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    // Stored only: while the length is above 0 the delay always delays.
    void SetBypass(bool bypass) override;
    bool GetBypass() const KOR_RT_SAFE override;
    // The length in frames.
    uint32_t GetLatency() const KOR_RT_SAFE override;
    // Delays the channels that both the block and the lines have; other
    // channels and lines are left as they are. Nothing happens at length 0.
    void Process(IKORAudioData<float>& block) KOR_RT_SAFE override;
    // New length in frames, then Init with the current number of lines. A
    // length of 0 leaves the lines as they are.
    virtual bool SetDelay(uint32_t frames);

private:
    struct DelayLine {
        std::vector<float> ring;  // the queued samples, oldest at head
        uint32_t head = 0;
    };

    // The line as `length` samples oldest first, truncated or padded with
    // silence at the newest end; no allocation when the size already fits.
    static void Reshape(DelayLine& line, uint32_t length);

    uint32_t length_;
    bool bypass_;
    std::vector<DelayLine> lines_;
};
