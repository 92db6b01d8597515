/*
 * Converted samples go first into a scratch buffer and then into the output block, because the
 * frame count is known only once the resampler has run. Resample sets the format, bounds the
 * possible output, feeds the input through in a loop and sizes the output to what came out.
 * Reserve applies the same bound ahead of time, so a later block within it finds the scratch large
 * enough. Init uses Resample itself to push silence through the converter.
 */
#include "engine/KORResampleHandler.h"

#include "engine/KORAudioDataFloat.h"

#include <cstring>

namespace {

// Room beyond the proportional output, for the resampler's rounding.
constexpr uint64_t kSpareFrames = 5;
constexpr uint32_t kPrimeMilliseconds = 10;

// Output frames that an input of frames may give; inputRate is not 0.
uint64_t RoomFrames(uint64_t frames, uint32_t inputRate, uint32_t outputRate) KOR_RT_SAFE {
    // Multiplying before dividing keeps the fraction of the rate ratio: 480 frames from 48000 to
    // 16000 Hz give 160, plus 5 spare, so 165.
    return frames * outputRate / inputRate + kSpareFrames;
}

}  // namespace

KORResampleHandler::KORResampleHandler() = default;

KORResampleHandler::~KORResampleHandler() = default;

bool KORResampleHandler::Init(uint32_t inputRate, uint32_t outputRate, uint32_t channels) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (converter_.SetFormat(inputRate, outputRate, channels) == 0) return false;
    KORAudioDataFloat silence;
    KORAudioDataFloat discarded;
    if (!silence.Init(inputRate * kPrimeMilliseconds / 1000, channels, inputRate)) return false;
    // Resample takes its target rate from the output block, so even this empty one must carry
    // outputRate.
    discarded.Init(0, 0, outputRate);
    return Resample(silence, discarded);
}

bool KORResampleHandler::Resample(const IKORAudioData<float>& constInput, IKORAudioData<float>& output) {
    // Reading may build the interleaved layout in the input block.
    auto& input = const_cast<IKORAudioData<float>&>(constInput);
    const uint32_t inputRate = input.GetSampleRate();
    const uint32_t outputRate = output.GetSampleRate();
    const uint32_t channels = input.GetChannels();
    if (inputRate == 0) return false;
    if (converter_.SetFormatInPeriod(inputRate, outputRate, channels, input.GetFrames()) == 0) return false;

    // 64-bit: a long block at a high rate overflows 32 bits product first.
    const uint64_t frames = input.GetFrames();
    const uint64_t roomFrames = RoomFrames(frames, inputRate, outputRate);
    const uint64_t roomSamples = roomFrames * channels;
    if (roomSamples > UINT32_MAX / sizeof(float)) return false;
    // Growing may move the storage, so this comes before the loop takes its pointer into the
    // scratch.
    if (scratch_.size() < roomSamples) scratch_.resize(static_cast<size_t>(roomSamples));

    uint32_t remainingInput = static_cast<uint32_t>(frames * channels);
    uint32_t remainingRoom = static_cast<uint32_t>(roomSamples);
    const float* source = remainingInput > 0 ? input.GetBuffer(false, true) : nullptr;
    if (source) {
        float* target = scratch_.data();
        while (remainingInput > 0) {
            // Both counts go in as what is available and come back as what was used, in samples
            // over all channels rather than frames.
            uint32_t consumed = remainingInput;
            uint32_t produced = remainingRoom;
            if (!converter_.Process(source, &consumed, target, &produced)) break;
            // A resampler that neither takes input nor gives output (it holds
            // output that no longer fits) would otherwise spin here forever.
            if (consumed == 0 && produced == 0) break;
            source += consumed;
            remainingInput -= consumed;
            target += produced;
            remainingRoom -= produced;
        }
        input.ReleaseBuffer();
    }

    // Room minus what is left of it is the yield: 165 mono samples of room with 5 left give 160
    // frames. A loop that stopped early still delivers what it had produced.
    const uint32_t producedFrames = channels > 0 ? (static_cast<uint32_t>(roomSamples) - remainingRoom) / channels : 0;
    output.Init(producedFrames, channels, outputRate);
    float* destination = output.GetBuffer(true, true);
    if (destination) std::memcpy(destination, scratch_.data(), sizeof(float) * producedFrames * channels);
    output.ReleaseBuffer();
    return true;
}

uint32_t KORResampleHandler::Reserve(uint32_t inputFrames, uint32_t inputRate, uint32_t outputRate, uint32_t channels) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (inputRate == 0) return 0;
    const uint64_t roomFrames = RoomFrames(inputFrames, inputRate, outputRate);
    const uint64_t roomSamples = roomFrames * channels;
    const uint64_t inputSamples = static_cast<uint64_t>(inputFrames) * channels;
    if (roomSamples > UINT32_MAX / sizeof(float) || inputSamples > UINT32_MAX / sizeof(float)) return 0;
    if (scratch_.size() < roomSamples) scratch_.resize(static_cast<size_t>(roomSamples));
    converter_.Reserve(static_cast<uint32_t>(inputSamples), static_cast<uint32_t>(roomSamples));
    // The caller can size its output block with this; 0 means the request was refused and nothing
    // was reserved.
    return static_cast<uint32_t>(roomFrames);
}
