#include "engine/KORAudioProcessBlock.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "engine/KORAudioDataIndexed.h"

KORAudioProcessBlock::KORAudioProcessBlock() : m_blockFrames(0), m_silentChannels(0) {}

KORAudioProcessBlock::~KORAudioProcessBlock() = default;

uint32_t KORAudioProcessBlock::GetLatency() const { return m_inputRing.GetCapacity(); }

bool KORAudioProcessBlock::InitBlock(uint32_t blockFrames, uint32_t channels) {
    KOR_ASSERT_NOT_IN_PERIOD();
    m_blockFrames = blockFrames;
    m_silentChannels = 0;
    // A block length whose two blocks do not fit in 32 bits gets no rings
    // rather than rings of a wrapped-around size.
    const uint32_t capacity = blockFrames <= UINT32_MAX / 2 ? 2 * blockFrames : 0;
    m_inputRing.Init(capacity, channels, false);
    m_outputRing.Init(capacity, channels, false);
    if (blockFrames == 0 || channels == 0) {
        return true;
    }
    // The working block is sized here, off the audio thread, and reused by
    // every period; it primes each ring with one block of silence.
    bool stored = capacity != 0 && m_inputRing.GetCapacity() == capacity && m_outputRing.GetCapacity() == capacity;
    if (stored) {
        try {
            stored = m_workBlock.Init(blockFrames, channels, m_workBlock.GetSampleRate()) &&
                     m_workBlock.GetBuffer(true, false) != nullptr;
            m_workBlock.ReleaseBuffer();
        } catch (const std::bad_alloc&) {
            stored = false;
        }
    }
    if (!stored) {
        // Without storage every period gives silence in the rings' channels.
        m_inputRing.Init(0, 0, false);
        m_outputRing.Init(0, 0, false);
        m_workBlock = KORAudioDataFloat();
        m_silentChannels = channels;
        return false;
    }
    KORAudioDataIndexed<float> inputSilence(m_workBlock);
    m_inputRing.Write(inputSilence);
    KORAudioDataIndexed<float> outputSilence(m_workBlock);
    m_outputRing.Write(outputSilence);
    return true;
}

void KORAudioProcessBlock::Process(IKORAudioData<float>& block) {
    if (m_blockFrames == 0) {
        ProcessBlock(block);
        return;
    }
    if (m_silentChannels != 0) {
        SilenceFrom(block, 0, m_silentChannels);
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
            SilenceFrom(block, output.GetOffset(), m_outputRing.GetChannels());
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
