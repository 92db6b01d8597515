#include "engine/KORAudioProcessBlock.h"

#include <algorithm>
#include <cstdint>

#include "engine/KORAudioDataIndexed.h"

KORAudioProcessBlock::KORAudioProcessBlock() : m_blockFrames(0) {}

KORAudioProcessBlock::~KORAudioProcessBlock() = default;

uint32_t KORAudioProcessBlock::GetLatency() const { return m_inputRing.GetCapacity(); }

void KORAudioProcessBlock::InitBlock(uint32_t blockFrames, uint32_t channels) {
    m_blockFrames = blockFrames;
    // A block length whose two blocks do not fit in 32 bits gets no rings
    // rather than rings of a wrapped-around size.
    const uint32_t capacity = blockFrames <= UINT32_MAX / 2 ? 2 * blockFrames : 0;
    m_inputRing.Init(capacity, channels, false);
    m_outputRing.Init(capacity, channels, false);
    if (blockFrames == 0) {
        return;
    }
    // Prime each ring with one block of silence. The working block is sized
    // here, off the audio thread, and reused by every period.
    m_workBlock.Init(blockFrames, m_inputRing.GetChannels(), m_workBlock.GetSampleRate());
    m_workBlock.GetBuffer(true, false);
    m_workBlock.ReleaseBuffer();
    KORAudioDataIndexed<float> inputSilence(m_workBlock);
    m_inputRing.Write(inputSilence);
    KORAudioDataIndexed<float> outputSilence(m_workBlock);
    m_outputRing.Write(outputSilence);
}

void KORAudioProcessBlock::Process(IKORAudioData<float>& block) {
    if (m_blockFrames == 0) {
        ProcessBlock(block);
        return;
    }
    m_inputCopy = block;
    m_workBlock.Init(m_blockFrames, m_inputRing.GetChannels(), block.GetSampleRate());

    KORAudioDataIndexed<float> input(m_inputCopy);
    KORAudioDataIndexed<float> work(m_workBlock);
    KORAudioDataIndexed<float> output(block);
    while (input.GetRemaining() > 0 || output.GetRemaining() > 0) {
        bool moved = false;
        if (input.GetRemaining() > 0) {
            const uint32_t written = m_inputRing.Write(input);
            input.Advance(written);
            moved = written > 0;
        }
        // At most one block per pass.
        if (m_inputRing.GetReadable() >= m_blockFrames && m_outputRing.GetWritable() >= m_blockFrames) {
            work.SetOffset(0);
            m_inputRing.Read(work);
            ProcessBlock(m_workBlock);
            work.SetOffset(0);
            m_outputRing.Write(work);
            moved = true;
        }
        if (output.GetRemaining() > 0) {
            const uint32_t read = m_outputRing.Read(output);
            output.Advance(read);
            moved = moved || read > 0;
        }
        if (!moved) {
            // Rings that take or give nothing (no storage, no channels) would
            // keep this loop spinning on the audio thread.
            SilenceFrom(block, output.GetOffset());
            break;
        }
    }
}

void KORAudioProcessBlock::SilenceFrom(IKORAudioData<float>& block, uint32_t from) {
    const uint32_t frames = block.GetFrames();
    if (from >= frames) {
        return;
    }
    float* samples = block.GetBuffer(true, false);
    if (samples != nullptr) {
        for (uint32_t c = 0; c < block.GetChannels(); ++c) {
            float* channel = samples + static_cast<size_t>(c) * frames;
            std::fill(channel + from, channel + frames, 0.0f);
        }
    }
    block.ReleaseBuffer();
}
