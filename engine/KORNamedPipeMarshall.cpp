#include "engine/KORNamedPipeMarshall.h"

#include <algorithm>
#include <cstring>

#include "engine/KORAudioProcessDownmix.h"

namespace {

// Room for 10 ms plus a 10 ms period at 192000 Hz: a steady stream never
// grows the FIFO.
constexpr uint32_t kFifoInitialCapacity = 4096;

uint32_t TenMilliseconds(uint32_t rate) KOR_RT_SAFE { return rate / 100; }

}  // namespace

KORNamedPipeMarshall::KORNamedPipeMarshall() : held_(KORNamedPipeAudio::kRingSamples) {
    fifo_.Init(kFifoInitialCapacity, 1, false);
    // A period never reads more than the ring holds from the pipe; the
    // engine-rate block holds a period's mono fold (a converter's output is
    // sized where the converter is set up).
    (void)pipeBlock_.Reserve(KORNamedPipeAudio::kRingSamples, 1);
    (void)engineBlock_.Reserve(KORNamedPipeAudio::kRingSamples, 1);
}

KORNamedPipeMarshall::~KORNamedPipeMarshall() {
    pipe_.StopThread();
    SetRunning(false);
}

void KORNamedPipeMarshall::OpenReader() {
    KOR_ASSERT_NOT_IN_PERIOD();
    pipe_.Init(this, 0, KORNamedPipeAudio::kRoleServerReader);
    fifo_.Reset(false);
    const float zeros[kLeadingZeros] = {};
    fifo_.WriteSamples(zeros, kLeadingZeros);
}

bool KORNamedPipeMarshall::Convert(const IKORAudioData<float>& input, IKORAudioData<float>& output,
                                   uint32_t largestInput) {
    const uint32_t inputRate = input.GetSampleRate();
    const uint32_t outputRate = output.GetSampleRate();
    const uint32_t channels = input.GetChannels();
    if (inputRate == convertInputRate_ && outputRate == convertOutputRate_ && channels == convertChannels_ &&
        largestInput <= convertLargest_) {
        return resampler_.Resample(input, output);
    }
    KorSetupInPeriodScope setUp("KORNamedPipeMarshall converter set-up");
    // The pipe may bring less in this period than in later ones: size for
    // the most a period can bring. Emptying a block keeps its capacity.
    const uint32_t largest = std::max(largestInput, input.GetFrames());
    const uint32_t room = resampler_.Reserve(largest, inputRate, outputRate, channels);
    if (output.Init(room, channels, outputRate)) {
        (void)output.GetBuffer(true, true);
        output.ReleaseBuffer();
    }
    const bool converted = resampler_.Resample(input, output);
    if (converted) {
        convertInputRate_ = inputRate;
        convertOutputRate_ = outputRate;
        convertChannels_ = channels;
        convertLargest_ = largest;
    }
    return converted;
}

void KORNamedPipeMarshall::Queue(const float* samples, uint32_t count) {
    // What does not fit is lost, as in a full ring: the oldest stay.
    const uint32_t room = static_cast<uint32_t>(held_.size()) - heldCount_;
    const uint32_t taken = std::min(count, room);
    if (taken > 0) std::memcpy(held_.data() + heldCount_, samples, taken * sizeof(float));
    heldCount_ += taken;
    if (heldCount_ == 0) return;
    uint32_t written = 0;
    if (pipe_.TryWrite(held_.data(), heldCount_, &written)) heldCount_ = 0;
}

void KORNamedPipeMarshall::Send(IKORAudioData<float>& block) {
    if (!IsRunning()) return;
    const uint32_t frames = block.GetFrames();
    const uint32_t channels = block.GetChannels();
    const uint32_t rate = block.GetSampleRate();
    if (channels == 0) return;

    const IKORAudioData<float>* mono = &block;
    if (channels > 1) {
        // Into a block of our own: the caller's capture stays as it was.
        engineBlock_.Init(frames, 1, rate);
        const float* input = block.GetBuffer(false, true);
        float* output = engineBlock_.GetBuffer(true, true);
        if (input && output) KORAudioProcessDownmix::FoldStereoToMonoCopy(input, output, frames, channels, 1);
        engineBlock_.ReleaseBuffer();
        block.ReleaseBuffer();
        mono = &engineBlock_;
    }

    if (rate == pipe_.GetPipeRate()) {
        // One channel: its interleaved layout is channel 0.
        auto& source = const_cast<IKORAudioData<float>&>(*mono);
        const float* samples = source.GetBuffer(false, true);
        Queue(samples, samples ? frames : 0);
        source.ReleaseBuffer();
        return;
    }
    pipeBlock_.Init(0, 1, pipe_.GetPipeRate());
    if (!Convert(*mono, pipeBlock_, frames)) {
        Queue(nullptr, 0);  // what an earlier period held back still goes
        return;
    }
    // One channel: the interleaved layout the converter wrote is channel 0.
    const float* samples = pipeBlock_.GetBuffer(false, true);
    Queue(samples, samples ? pipeBlock_.GetFrames() : 0);
    pipeBlock_.ReleaseBuffer();
}

void KORNamedPipeMarshall::ReserveFifo(uint32_t count) {
    const uint32_t fill = fifo_.GetReadable();
    if (fifo_.GetCapacity() - fill >= count) return;
    KorSetupInPeriodScope setUp("KORNamedPipeMarshall FIFO growth");
    std::vector<float> kept(fill);
    fifo_.ReadSamples(kept.data(), fill);
    fifo_.Init(fill + count, 1, false);
    fifo_.WriteSamples(kept.data(), fill);
}

uint32_t KORNamedPipeMarshall::Receive(IKORAudioData<float>& block) {
    const uint32_t pipeRate = pipe_.GetPipeRate();
    if (!IsRunning() || pipeRate == 0 || pipeRate == KORNamedPipeAudio::kNoRate) return 0;
    const uint32_t frames = block.GetFrames();
    const uint32_t rate = block.GetSampleRate();

    if (rate == pipeRate) {
        float* channel0 = block.GetBuffer(true, false);
        const uint32_t read = channel0 ? pipe_.Read(channel0, frames) : 0;
        block.ReleaseBuffer();
        block.SetChannelType(0, kChannelTypeSidechain);
        return read;
    }
    if (rate == 0) return 0;

    // 64-bit: a long block would wrap the product. The pipe never holds more
    // than its ring.
    const uint64_t asked = static_cast<uint64_t>(frames) * pipeRate / rate + kExtraPipeSamples;
    const uint32_t need = static_cast<uint32_t>(std::min<uint64_t>(asked, KORNamedPipeAudio::kRingSamples));
    pipeBlock_.Init(need, 1, pipeRate);
    // One channel, so interleaved is channel 0 and the converter reads it as is.
    float* fromPipe = pipeBlock_.GetBuffer(true, true);
    const uint32_t read = fromPipe ? pipe_.Read(fromPipe, need) : 0;
    pipeBlock_.ReleaseBuffer();
    pipeBlock_.SetFrames(read);

    engineBlock_.Init(0, 1, rate);
    if (!Convert(pipeBlock_, engineBlock_, need)) engineBlock_.Init(0, 1, rate);
    const uint32_t converted = engineBlock_.GetFrames();
    if (converted > 0) {
        ReserveFifo(converted);
        const float* samples = engineBlock_.GetBuffer(false, true);
        fifo_.WriteSamples(samples, converted);
        engineBlock_.ReleaseBuffer();
    }

    const uint32_t fill = fifo_.GetReadable();
    float* channel0 = block.GetBuffer(true, false);
    if (channel0) {
        // Leading silence for what the capture side has not supplied yet.
        const uint32_t missing = fill < frames ? frames - fill : 0;
        std::fill(channel0, channel0 + missing, 0.0f);
        fifo_.ReadSamples(channel0 + missing, frames - missing);
    }
    block.ReleaseBuffer();
    const uint32_t left = fifo_.GetReadable();
    const uint32_t keep = TenMilliseconds(rate);
    if (left > keep) fifo_.Discard(left - keep);
    return fill;
}
