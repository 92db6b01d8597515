#pragma once
// Adapts a process that works only on blocks of a fixed frame count to
// blocks of any length, through an input and an output ring. InitBlock
// primes each ring with one block of silence, so every frame leaves Process
// exactly 2 x block length frames after it entered, whatever the period.
// With a block length of 0 the caller's block goes straight to ProcessBlock.
//
// Process runs on the audio thread. InitBlock allocates the rings and the
// working block, and ReservePeriod sizes the input copy for the owner's
// largest period, so periods up to it allocate nothing, the first included.
// The derived class supplies Init, SetBypass, GetBypass and ProcessBlock.

#include <cstdint>

#include "engine/IKORAudioProcess.h"
#include "engine/KORAudioDataFloat.h"
#include "engine/KORRingBuffer.h"
#include "platform/KorRealtime.h"

class KORAudioProcessBlock : public IKORAudioProcess<float> {
public:
    KORAudioProcessBlock();
    ~KORAudioProcessBlock() override;
    KORAudioProcessBlock(const KORAudioProcessBlock&) = delete;
    KORAudioProcessBlock& operator=(const KORAudioProcessBlock&) = delete;

    // The input ring's capacity: 2 x block length frames.
    uint32_t GetLatency() const KOR_RT_SAFE override;
    // The caller's block comes back in the planar layout, with its format
    // and channel types unchanged.
    void Process(IKORAudioData<float>& block) KOR_RT_SAFE override;

    // Rings of 2 x blockFrames per channel, each primed with a block of
    // silence. Not for the audio thread. False when the rings or the working
    // block cannot be allocated: every period then gives silence in the
    // first `channels` channels.
    virtual bool InitBlock(uint32_t blockFrames, uint32_t channels);
    // Set-up, after InitBlock: sizes the input copy for periods of up to
    // periodFrames frames on the rings' channels, so that no such period
    // allocates, the first included. Nothing to size with a block length of
    // 0 or without rings.
    void ReservePeriod(uint32_t periodFrames);
    // One block in place: exactly blockFrames frames, or with a block length
    // of 0 the caller's whole block.
    virtual void ProcessBlock(IKORAudioData<float>& block) KOR_RT_SAFE = 0;

private:
    // Silence in the block's first `channels` channels from frame `from` on;
    // channels beyond the rings keep their input.
    static void SilenceFrom(IKORAudioData<float>& block, uint32_t from, uint32_t channels) KOR_RT_SAFE;

    KORRingBuffer<float> inputRing_;
    KORRingBuffer<float> outputRing_;
    uint32_t blockFrames_;
    uint32_t silentChannels_;  // set when InitBlock could not allocate
    // Reused from period to period so that Process does not allocate.
    KORAudioDataFloat inputCopy_;
    KORAudioDataFloat workBlock_;
};
