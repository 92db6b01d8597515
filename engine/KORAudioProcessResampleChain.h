#pragma once
// The process list of one processing chain, run at an internal rate of the
// chain's choosing: each period converts the block from the engine's rate to
// the internal rate, runs the processes, converts back and hands back exactly
// as many frames as it received, taken from a FIFO of converted frames that
// starts with 5 frames of silence. Without an internal rate (0) it is a plain
// process list.
//
// Calling pattern: RemoveAll/Add, SetInternalRate, Init (off the audio
// thread, allocates), then Process once per period on the audio thread.
// The FIFO is ring storage interleaved in the channel count given to Init,
// sized in Init for periods up to 100 ms; only a longer period (a silence
// flush) grows it. After each period it keeps at most one period plus 5
// frames, dropping the oldest beyond that, so bursts cannot grow it without
// limit; a shortfall is padded with zeros in front. The working block is
// reused, so a steady period size allocates nothing.

#include "platform/KorRealtime.h"
#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessChain.h"
#include "engine/KORResampleHandler.h"

#include <cstdint>
#include <vector>

class KORAudioProcessResampleChain : public KORAudioProcessChain<float> {
public:
    KORAudioProcessResampleChain();
    ~KORAudioProcessResampleChain() override;

    bool Init(uint32_t channels, uint32_t sampleRate) override;
    // The processes' latencies (frames at the rate they run at), plus the
    // FIFO's 5 frames when converting; the resamplers' own delay is not in it.
    uint32_t GetLatency() const KOR_RT_SAFE override;
    void Process(IKORAudioData<float>& block) KOR_RT_SAFE override;
    // 0 switches conversion off. Init applies it; Process reads it each call.
    virtual void SetInternalRate(uint32_t rate);

private:
    // Fixed ring of interleaved samples.
    class SampleFifo {
    public:
        void Reserve(size_t samples);  // grows only; keeps the content
        void Clear() KOR_RT_SAFE { begin_ = count_ = 0; }
        size_t Count() const KOR_RT_SAFE { return count_; }
        void Append(const float* samples, size_t count) KOR_RT_SAFE;  // grows when full
        void AppendZeros(size_t count) KOR_RT_SAFE;
        void Take(float* samples, size_t count) KOR_RT_SAFE;  // count <= Count()
        void Drop(size_t count) KOR_RT_SAFE;                  // the oldest count samples

    private:
        std::vector<float> storage_;
        size_t begin_ = 0;
        size_t count_ = 0;
    };

    uint32_t internalRate_;
    KORResampleHandler upConverter_;
    KORResampleHandler downConverter_;
    SampleFifo fifo_;
    KORAudioDataFloat working_;
};
