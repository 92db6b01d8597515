#include "engine/KORAudioProcessBlock.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "engine/KORAudioDataIndexed.h"

KORAudioProcessBlock::KORAudioProcessBlock() : blockFrames_(0), silentChannels_(0) {}

KORAudioProcessBlock::~KORAudioProcessBlock() = default;

uint32_t KORAudioProcessBlock::GetLatency() const { return inputRing_.GetCapacity(); }

bool KORAudioProcessBlock::InitBlock(uint32_t blockFrames, uint32_t channels) {
    KOR_ASSERT_NOT_IN_PERIOD();
    blockFrames_ = blockFrames;
    silentChannels_ = 0;
    // A block length whose two blocks do not fit in 32 bits gets no rings
    // rather than rings of a wrapped-around size.
    const uint32_t capacity = blockFrames <= UINT32_MAX / 2 ? 2 * blockFrames : 0;
    inputRing_.Init(capacity, channels, false);
    outputRing_.Init(capacity, channels, false);
    if (blockFrames == 0 || channels == 0) {
        return true;
    }
    // The working block is sized here, off the audio thread, and reused by
    // every period; it primes each ring with one block of silence.
    bool stored = capacity != 0 && inputRing_.GetCapacity() == capacity && outputRing_.GetCapacity() == capacity;
    if (stored) {
        try {
            stored = workBlock_.Init(blockFrames, channels, workBlock_.GetSampleRate()) &&
                     workBlock_.GetBuffer(true, false) != nullptr;
            workBlock_.ReleaseBuffer();
        } catch (const std::bad_alloc&) {
            stored = false;
        }
    }
    if (!stored) {
        // Without storage every period gives silence in the rings' channels.
        inputRing_.Init(0, 0, false);
        outputRing_.Init(0, 0, false);
        workBlock_ = KORAudioDataFloat();
        silentChannels_ = channels;
        return false;
    }
    KORAudioDataIndexed<float> inputSilence(workBlock_);
    inputRing_.Write(inputSilence);
    KORAudioDataIndexed<float> outputSilence(workBlock_);
    outputRing_.Write(outputSilence);
    return true;
}

void KORAudioProcessBlock::ReservePeriod(uint32_t periodFrames) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (blockFrames_ == 0 || silentChannels_ != 0) {
        return;
    }
    try {
        (void)inputCopy_.Reserve(periodFrames, inputRing_.GetChannels());
    } catch (const std::bad_alloc&) {
        // The first period that needs it grows the copy, as without a size.
    }
}

void KORAudioProcessBlock::Process(IKORAudioData<float>& block) {
    if (blockFrames_ == 0) {
        ProcessBlock(block);
        return;
    }
    if (silentChannels_ != 0) {
        SilenceFrom(block, 0, silentChannels_);
        return;
    }
    inputCopy_ = block;
    workBlock_.Init(blockFrames_, inputRing_.GetChannels(), block.GetSampleRate());

    KORAudioDataIndexed<float> input(inputCopy_);
    KORAudioDataIndexed<float> work(workBlock_);
    KORAudioDataIndexed<float> output(block);
    while (input.GetRemaining() > 0 || output.GetRemaining() > 0) {
        bool moved = false;
        if (input.GetRemaining() > 0) {
            const uint32_t written = inputRing_.Write(input);
            input.Advance(written);
            moved = written > 0;
        }
        // At most one block per pass.
        if (inputRing_.GetReadable() >= blockFrames_ && outputRing_.GetWritable() >= blockFrames_) {
            work.SetOffset(0);
            inputRing_.Read(work);
            ProcessBlock(workBlock_);
            work.SetOffset(0);
            outputRing_.Write(work);
            moved = true;
        }
        if (output.GetRemaining() > 0) {
            const uint32_t read = outputRing_.Read(output);
            output.Advance(read);
            moved = moved || read > 0;
        }
        if (!moved) {
            // Rings that take or give nothing (no storage, no channels) would
            // keep this loop spinning on the audio thread.
            SilenceFrom(block, output.GetOffset(), outputRing_.GetChannels());
            break;
        }
    }
}

void KORAudioProcessBlock::SilenceFrom(IKORAudioData<float>& block, uint32_t from, uint32_t channels) {
    const uint32_t frames = block.GetFrames();
    if (from >= frames) {
        return;
    }
    float* samples = block.GetBuffer(true, false);
    if (samples != nullptr) {
        const uint32_t count = std::min(channels, block.GetChannels());
        for (uint32_t c = 0; c < count; ++c) {
            float* channel = samples + static_cast<size_t>(c) * frames;
            std::fill(channel + from, channel + frames, 0.0f);
        }
    }
    block.ReleaseBuffer();
}
