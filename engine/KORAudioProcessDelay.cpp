#include "engine/KORAudioProcessDelay.h"

#include <algorithm>
#include <cassert>

KORAudioProcessDelay::KORAudioProcessDelay() : m_length(0), m_bypass(false) {}

KORAudioProcessDelay::~KORAudioProcessDelay() = default;

bool KORAudioProcessDelay::Init(uint32_t channels, uint32_t /*sampleRate*/) {
    KOR_ASSERT_NOT_IN_PERIOD();
    m_lines.resize(channels);
    if (m_length == 0) {
        return true;
    }
    for (DelayLine& line : m_lines) {
        Reshape(line, m_length);
    }
    return true;
}

void KORAudioProcessDelay::SetBypass(bool bypass) { m_bypass = bypass; }

bool KORAudioProcessDelay::GetBypass() const { return m_bypass; }

uint32_t KORAudioProcessDelay::GetLatency() const { return m_length; }

bool KORAudioProcessDelay::SetDelay(uint32_t frames) {
    m_length = frames;
    return Init(static_cast<uint32_t>(m_lines.size()), 44100);
}

void KORAudioProcessDelay::Reshape(DelayLine& line, uint32_t length) {
    const size_t queued = line.ring.size();
    if (queued == length) {
        return;
    }
    std::vector<float> reshaped(length, 0.0f);
    const size_t kept = std::min<size_t>(queued, length);
    for (size_t i = 0; i < kept; ++i) {
        reshaped[i] = line.ring[(line.head + i) % queued];
    }
    line.ring.swap(reshaped);
    line.head = 0;
}

void KORAudioProcessDelay::Process(IKORAudioData<float>& block) {
    if (m_length == 0) {
        return;
    }
    const uint32_t frames = block.GetFrames();
    const uint32_t channels = std::min<uint32_t>(block.GetChannels(), static_cast<uint32_t>(m_lines.size()));
    float* planar = block.GetBuffer(true, false);
    if (planar != nullptr) {
        for (uint32_t c = 0; c < channels; ++c) {
            DelayLine& line = m_lines[c];
            assert(line.ring.size() == m_length);
            float* samples = planar + static_cast<size_t>(c) * frames;
            // Each sample takes the place of the one queued `length` samples
            // earlier, which comes out in its stead.
            uint32_t done = 0;
            while (done < frames) {
                const uint32_t run = std::min(frames - done, m_length - line.head);
                std::swap_ranges(samples + done, samples + done + run, line.ring.data() + line.head);
                done += run;
                line.head += run;
                if (line.head == m_length) {
                    line.head = 0;
                }
            }
        }
    }
    block.ReleaseBuffer();
}
