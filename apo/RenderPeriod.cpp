/*
 * Runs one period of a render or capture stream on the real-time thread. Both paths take the first
 * connection pair, cap its frame counts at the limits set by the lock, call the processor and then
 * set the output's flags. When the processor throws, render falls back to the input and capture to
 * silence. Render also keeps a fade position in its state from one period to the next, so a ramp
 * can span several buffers.
 */
#include "apo/RenderPeriod.h"

#include "settings/SystemHelpers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// The first input and output connection, or null when the engine's arrays
// hold none.
struct ConnectionPair {
    APO_CONNECTION_PROPERTY* in = nullptr;
    APO_CONNECTION_PROPERTY* out = nullptr;
};

// Either both pointers are set or both are null, so callers need to test only one of them.
KOR_RT_CODE ConnectionPair FirstConnections(UINT32 numInputs, APO_CONNECTION_PROPERTY** inputs, UINT32 numOutputs,
                                            APO_CONNECTION_PROPERTY** outputs) noexcept KOR_RT_SAFE {
    if (numInputs == 0 || numOutputs == 0 || !inputs || !outputs) return {};
    APO_CONNECTION_PROPERTY* in = inputs[0];
    APO_CONNECTION_PROPERTY* out = outputs[0];
    if (!in || !out || !in->pBuffer || !out->pBuffer) return {};
    return {in, out};
}

// Runs the processor with the output's room as its valid frame count. A
// throwing processor leaves the period to the pass-through.
KOR_RT_CODE bool RunProcessor(const PeriodProcessor& processor, APO_CONNECTION_PROPERTY& in,
                              APO_CONNECTION_PROPERTY& out, uint32_t outputRoom) noexcept KOR_RT_SAFE {
    out.u32ValidFrameCount = outputRoom;
    try {
        processor.process(processor.context, reinterpret_cast<const float*>(in.pBuffer), &in.u32ValidFrameCount,
                          reinterpret_cast<float*>(out.pBuffer), &out.u32ValidFrameCount);
    } catch (...) {
        // The processor may have changed the count before it threw.
        out.u32ValidFrameCount = outputRoom;
        return false;
    }
    // The fade and the zero check walk this many frames, so a count above the room would take them
    // past the buffer.
    out.u32ValidFrameCount = std::min(out.u32ValidFrameCount, outputRoom);
    return true;
}

std::atomic<int> g_windows61Answer{0};  // 0 not asked, 1 not 6.1, 2 is 6.1

}  // namespace

KOR_RT_CODE void RenderPeriod(RenderPeriodState& state, UINT32 numInputs, APO_CONNECTION_PROPERTY** inputs,
                              UINT32 numOutputs, APO_CONNECTION_PROPERTY** outputs, bool notWindows61,
                              uint32_t bypassCount, const PeriodProcessor& processor) noexcept {
    const ConnectionPair pair = FirstConnections(numInputs, inputs, numOutputs, outputs);
    if (!pair.in) return;
    APO_CONNECTION_PROPERTY& in = *pair.in;
    APO_CONNECTION_PROPERTY& out = *pair.out;

    const bool silent = in.u32BufferFlags == BUFFER_SILENT;
    // With other flags the period is dropped whole: output, its flags and the fade position stay
    // as they were.
    if (in.u32BufferFlags != BUFFER_VALID && !silent) return;

    in.u32ValidFrameCount = std::min(in.u32ValidFrameCount, state.inputMaxFrames);
    out.u32ValidFrameCount = std::min(out.u32ValidFrameCount, state.outputMaxFrames);
    float* const input = reinterpret_cast<float*>(in.pBuffer);
    float* const output = reinterpret_cast<float*>(out.pBuffer);

    // The flag alone declares silence and the buffer may hold anything, yet the processor and the
    // copy both read it.
    if (silent) std::memset(input, 0, sizeof(float) * state.inputChannels * in.u32ValidFrameCount);

    const bool bypassed = IsBypassed(state.lockOrdinal, notWindows61, bypassCount);
    if (!state.ready || bypassed) {
        CopyThrough(state, input, in.u32ValidFrameCount, output, out.u32ValidFrameCount);
    } else if (notWindows61 || !silent) {
        // Except on Windows 6.1 the processor also runs on silent input, so it can still put out
        // sound, which the check at the end detects. After a throw the output count is the full
        // room, so the copy needs an input of that same length.
        if (!RunProcessor(processor, in, out, state.outputMaxFrames))
            CopyThrough(state, input, in.u32ValidFrameCount, output, out.u32ValidFrameCount);
    }
    // Windows 6.1 with silent input: the output stays as the engine gave it.

    state.fadeLength = kFadeInFrames;
    if (state.fadePosition < kFadeInFrames) ApplyFadeIn(state, output, state.outputChannels, out.u32ValidFrameCount);

    out.u32BufferFlags = in.u32BufferFlags;
    if (!silent) return;
    // Silent input with zero output keeps the silent flag copied above.
    if (IsAllZero(state, out)) return;

    // The silent input produced sound: ramp in the periods that follow.
    if (notWindows61) {
        // Left marked silent, the buffer could have its sound ignored downstream.
        out.u32BufferFlags = BUFFER_VALID;
    } else {
        out.u32ValidFrameCount = in.u32ValidFrameCount;
        out.u32BufferFlags = BUFFER_SILENT;
    }
    // Takes effect from the next period, as this one has already had its fade step.
    state.fadePosition = 0;
}

KOR_RT_CODE void CapturePeriod(const ConnectionRoom& room, UINT32 numInputs, APO_CONNECTION_PROPERTY** inputs,
                               UINT32 numOutputs, APO_CONNECTION_PROPERTY** outputs,
                               const PeriodProcessor& processor) noexcept {
    const ConnectionPair pair = FirstConnections(numInputs, inputs, numOutputs, outputs);
    if (!pair.in) return;
    APO_CONNECTION_PROPERTY& in = *pair.in;
    APO_CONNECTION_PROPERTY& out = *pair.out;

    if (in.u32BufferFlags != BUFFER_VALID && in.u32BufferFlags != BUFFER_SILENT) return;
    in.u32ValidFrameCount = std::min(in.u32ValidFrameCount, room.inputMaxFrames);
    // Silent input skips the processor and goes straight to the silent output below.
    if (in.u32BufferFlags == BUFFER_VALID) {
        if (RunProcessor(processor, in, out, room.outputMaxFrames)) {
            out.u32BufferFlags = in.u32BufferFlags;
            return;
        }
        // A processor that threw may have written part of the buffer, so the whole room is
        // cleared.
        std::memset(reinterpret_cast<float*>(out.pBuffer), 0,
                    sizeof(float) * room.outputChannels * room.outputMaxFrames);
    }
    // The length follows the input: 480 frames in with room for 441 give 441.
    out.u32ValidFrameCount = std::min(in.u32ValidFrameCount, room.outputMaxFrames);
    out.u32BufferFlags = BUFFER_SILENT;
}

KOR_RT_CODE void ApplyFadeIn(RenderPeriodState& state, float* buffer, uint32_t channels, uint32_t frames) noexcept {
    if (state.fadePosition >= state.fadeLength) return;
    // The check above keeps the subtraction from wrapping. With a length of 480, position 400 and
    // 160 frames, end is 480, so only the first 80 frames are scaled.
    const uint32_t end = state.fadePosition + std::min(frames, state.fadeLength - state.fadePosition);
    const float length = static_cast<float>(state.fadeLength);
    for (float* frame = buffer; state.fadePosition < end; ++state.fadePosition, frame += channels) {
        const float ratio = static_cast<float>(state.fadePosition) / length;
        // The gain is the square of the position's share of the length: frame 0 gets 0, and frame
        // 120 of 480 gets 0.25 squared, or 0.0625.
        const float gain = static_cast<float>(std::pow(static_cast<double>(ratio), 2.0));
        for (uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
    }
}

KOR_RT_CODE void CopyThrough(const RenderPeriodState& state, const float* input, uint32_t inputFrames, float* output,
                             uint32_t& outputFrames) noexcept {
    // In place, the signal is already there and the clearing below would wipe it.
    if (input == output) return;
    if (outputFrames == 0) outputFrames = inputFrames;
    const uint32_t inChannels = state.inputChannels;
    const uint32_t outChannels = state.outputChannels;
    std::memset(output, 0, sizeof(float) * outputFrames * outChannels);
    // Nothing is resampled: unless the counts match, the output stays cleared at its own length. A
    // count of 0 has just taken the input's, so it matches.
    if (inputFrames != outputFrames) return;
    // Channels map by index. From 2 to 6, channels 0 and 1 are copied and 2 to 5 stay zero; from 6
    // to 2, the last four are dropped.
    const uint32_t common = std::min(inChannels, outChannels);
    for (uint32_t f = 0; f < inputFrames; ++f)
        for (uint32_t c = 0; c < common; ++c) output[f * outChannels + c] = input[f * inChannels + c];
}

KOR_RT_CODE bool IsAllZero(const RenderPeriodState& state, const APO_CONNECTION_PROPERTY& connection) noexcept {
    const uint32_t frames = std::min(connection.u32ValidFrameCount, state.outputMaxFrames);
    const uint32_t count = state.outputChannels * frames;
    const float* samples = reinterpret_cast<const float*>(connection.pBuffer);
    // Negative zero counts as zero and NaN as sound. With no frames the answer is true.
    for (uint32_t i = 0; i < count; ++i)
        if (!(samples[i] == 0.0f)) return false;
    return true;
}

KOR_RT_CODE bool IsBypassed(int32_t lockOrdinal, bool notWindows61, uint32_t bypassCount) noexcept {
    if (!notWindows61) return false;
    // With a count of 2, ordinals 0 and 1 are processed and 2 upwards bypassed; a count of 0
    // bypasses ordinal 0 too.
    return lockOrdinal >= static_cast<int32_t>(bypassCount);
}

KOR_RT_CODE bool IsNotWindows61() noexcept {
    // Relaxed order is enough because no other data depends on this value. Once stored, the answer
    // spares later calls the version query.
    int answer = g_windows61Answer.load(std::memory_order_relaxed);
    if (answer == 0) {
        // Concurrent first calls store the same answer.
        answer = IsWindowsVersion(6, 1, 0, 0, false) ? 2 : 1;
        g_windows61Answer.store(answer, std::memory_order_relaxed);
    }
    return answer == 1;
}
