#include "engine/KORAudioDataFloat.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kNoSampleRate = 0xFFFFFFFF;
// Samples whose byte count still fits in 32 bits.
constexpr uint32_t kMaxSamples = 0xFFFFFFFFu / sizeof(float);

void InterleavedToPlanar(const float* interleaved, float* planar, uint32_t frames, uint32_t channels) {
    for (uint32_t c = 0; c < channels; ++c) {
        float* out = planar + static_cast<size_t>(c) * frames;
        const float* in = interleaved + c;
        for (uint32_t f = 0; f < frames; ++f) {
            out[f] = in[static_cast<size_t>(f) * channels];
        }
    }
}

void PlanarToInterleaved(const float* planar, float* interleaved, uint32_t frames, uint32_t channels) {
    for (uint32_t c = 0; c < channels; ++c) {
        const float* in = planar + static_cast<size_t>(c) * frames;
        float* out = interleaved + c;
        for (uint32_t f = 0; f < frames; ++f) {
            out[static_cast<size_t>(f) * channels] = in[f];
        }
    }
}

}  // namespace

KORAudioDataFloat::KORAudioDataFloat()
    : m_frames(0), m_channels(0), m_sampleRate(kNoSampleRate), m_userValue(0) {}

KORAudioDataFloat::KORAudioDataFloat(const KORAudioDataFloat& other) = default;

KORAudioDataFloat::KORAudioDataFloat(const IKORAudioData<float>& source) : KORAudioDataFloat() {
    *this = source;
}

KORAudioDataFloat::~KORAudioDataFloat() = default;

KORAudioDataFloat& KORAudioDataFloat::operator=(const IKORAudioData<float>& source) {
    if (&source == this) {
        return *this;
    }
    if (const auto* other = dynamic_cast<const KORAudioDataFloat*>(&source)) {
        m_frames = other->m_frames;
        m_channels = other->m_channels;
        m_sampleRate = other->m_sampleRate;
        m_userValue = other->m_userValue;
        // Vector assignment reuses this block's capacity.
        m_interleaved = other->m_interleaved;
        m_planar = other->m_planar;
    } else {
        CopyFrom(source);
    }
    return *this;
}

KORAudioDataFloat& KORAudioDataFloat::operator=(const KORAudioDataFloat& other) {
    return *this = static_cast<const IKORAudioData<float>&>(other);
}

bool KORAudioDataFloat::FormatFits(uint32_t frames, uint32_t channels) {
    return channels == 0 || frames <= kMaxSamples / channels;
}

void KORAudioDataFloat::MakeEmpty() {
    m_frames = 0;
    m_channels = 0;
    m_channelTypes.clear();
    m_interleaved.clear();
    m_planar.clear();
}

bool KORAudioDataFloat::Init(uint32_t frames, uint32_t channels, uint32_t sampleRate) {
    m_sampleRate = sampleRate;
    if (!FormatFits(frames, channels)) {
        MakeEmpty();
        return false;
    }
    m_frames = frames;
    m_channels = channels;
    m_interleaved.clear();
    m_planar.clear();
    m_channelTypes.resize(channels, kChannelTypeOther);
    SetDefaultChannelTypes();
    return true;
}

float* KORAudioDataFloat::GetBuffer(bool forWrite, bool interleaved) {
    const uint32_t count = m_frames * m_channels;
    if (count == 0) {
        return nullptr;
    }
    std::vector<float>& wanted = interleaved ? m_interleaved : m_planar;
    std::vector<float>& other = interleaved ? m_planar : m_interleaved;
    if (wanted.empty()) {
        if (!other.empty()) {
            wanted.resize(count);
            if (interleaved) {
                PlanarToInterleaved(other.data(), wanted.data(), m_frames, m_channels);
            } else {
                InterleavedToPlanar(other.data(), wanted.data(), m_frames, m_channels);
            }
        } else {
            wanted.assign(count, 0.0f);
        }
    }
    if (forWrite) {
        // Whatever the caller writes is the block's only content.
        other.clear();
    }
    return wanted.data();
}

void KORAudioDataFloat::ReleaseBuffer() {}

uint32_t KORAudioDataFloat::GetFrames() const { return m_frames; }

uint32_t KORAudioDataFloat::GetChannels() const { return m_channels; }

void KORAudioDataFloat::SetSampleRate(uint32_t sampleRate) { m_sampleRate = sampleRate; }

uint32_t KORAudioDataFloat::GetSampleRate() const { return m_sampleRate; }

void KORAudioDataFloat::SetUserValue(uint32_t value) { m_userValue = value; }

uint32_t KORAudioDataFloat::GetUserValue() const { return m_userValue; }

void KORAudioDataFloat::Zero() {
    std::fill(m_interleaved.begin(), m_interleaved.end(), 0.0f);
    std::fill(m_planar.begin(), m_planar.end(), 0.0f);
}

void KORAudioDataFloat::CopyFrom(const IKORAudioData<float>& source) {
    if (&source == this) {
        return;  // Init would discard the very samples to be copied
    }
    if (!Init(source.GetFrames(), source.GetChannels(), source.GetSampleRate())) {
        return;
    }
    // Interleaved when the source holds no interleaved samples, planar
    // otherwise. A block of another kind does not tell: take planar, the
    // layout the rings and most processes use.
    const auto* other = dynamic_cast<const KORAudioDataFloat*>(&source);
    const bool interleaved = other != nullptr && other->m_interleaved.empty();
    // Reading may build the asked layout inside the source: a cache, not a
    // change of its audio.
    auto& reader = const_cast<IKORAudioData<float>&>(source);
    const float* from = reader.GetBuffer(false, interleaved);
    float* to = GetBuffer(true, interleaved);
    if (from != nullptr && to != nullptr) {
        std::memcpy(to, from, static_cast<size_t>(m_frames) * m_channels * sizeof(float));
    }
    reader.ReleaseBuffer();
    ReleaseBuffer();
    for (uint32_t c = 0; c < m_channels; ++c) {
        SetChannelType(c, source.GetChannelType(c));
    }
}

void KORAudioDataFloat::AddChannels(uint32_t count) {
    if (count == 0) {
        return;
    }
    const uint32_t channels = m_channels + count;
    if (channels < m_channels || !FormatFits(m_frames, channels)) {
        MakeEmpty();
        return;
    }
    const size_t added = static_cast<size_t>(count) * m_frames;
    if (!m_planar.empty()) {
        m_interleaved.clear();
        m_planar.resize(m_planar.size() + added, 0.0f);
    } else if (!m_interleaved.empty()) {
        m_planar.assign(static_cast<size_t>(channels) * m_frames, 0.0f);
        InterleavedToPlanar(m_interleaved.data(), m_planar.data(), m_frames, m_channels);
        m_interleaved.clear();
    } else {
        Init(m_frames, channels, m_sampleRate);
        return;
    }
    m_channels = channels;
    m_channelTypes.resize(m_channelTypes.size() + count, kChannelTypeOther);
}

void KORAudioDataFloat::SetFrames(uint32_t frames) {
    if (frames == m_frames) {
        return;
    }
    if (m_channels > 1) {
        // Planar channels stand at multiples of the old frame count.
        Init(frames, m_channels, m_sampleRate);
        return;
    }
    if (!FormatFits(frames, m_channels)) {
        MakeEmpty();
        return;
    }
    // One channel: the first samples stay; a longer block ends in silence,
    // so a present layout always holds frames x channels samples.
    m_frames = frames;
    const size_t count = static_cast<size_t>(frames) * m_channels;
    if (!m_interleaved.empty()) {
        m_interleaved.resize(count, 0.0f);
    }
    if (!m_planar.empty()) {
        m_planar.resize(count, 0.0f);
    }
}

void KORAudioDataFloat::SetDefaultChannelTypes() {
    for (size_t i = 0; i < m_channelTypes.size(); ++i) {
        m_channelTypes[i] = static_cast<ChannelType>(std::min<size_t>(i, kChannelTypeOther));
    }
}

bool KORAudioDataFloat::SetChannelType(uint32_t channel, ChannelType type) {
    if (channel >= m_channelTypes.size()) {
        return false;
    }
    m_channelTypes[channel] = type;
    return true;
}

ChannelType KORAudioDataFloat::GetChannelType(uint32_t channel) const {
    return channel < m_channelTypes.size() ? m_channelTypes[channel] : kChannelTypeOther;
}

bool KORAudioDataFloat::Assign(const float* samples, uint32_t frames, uint32_t channels, bool interleaved,
                               uint32_t sampleRate) {
    if (!Init(frames, channels, sampleRate)) {
        return false;
    }
    const size_t count = static_cast<size_t>(frames) * channels;
    if (count == 0) {
        return true;
    }
    if (samples == nullptr) {
        return false;
    }
    std::vector<float>& layout = interleaved ? m_interleaved : m_planar;
    layout.assign(samples, samples + count);
    return true;
}

uint32_t KORAudioDataFloat::GetByteSize() const {
    return m_frames * m_channels * static_cast<uint32_t>(sizeof(float));
}

uint32_t KORAudioDataFloat::GetSampleCount() const { return m_frames * m_channels; }
