/*
 * Converts interleaved 32-bit float audio between two sample rates with libsoxr, behind the
 * IMediaObject interface. Once both formats are set, Allocate builds the resampler, measures how
 * far its output lags and feeds in silence to cover that. ProcessInput then converts whole buffers
 * into ready_, and ProcessOutput copies out no more than the exact rate ratio allows, so callers
 * see a steady count instead of libsoxr's bursts. Formats, counters and ready_ are guarded by
 * lock_, which the public methods take and the private helpers leave to their callers.
 */
#include "standins/resampler/ResamplerMediaObject.h"

#include "platform/ScopedCriticalSection.h"
#include "standins/resampler/ResamplerStandinConfig.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

namespace {

std::atomic<LONG> g_liveObjects{0};

// libsoxr set-up: 20-bit quality, minimum phase, passband to 0.9 of the lower
// Nyquist frequency, and the smallest transform blocks (libsoxr allows no
// smaller), which keeps the delay near 5 to 13 ms; a 16000 Hz side takes up
// to about 23 ms.
constexpr double kPassbandEnd = 0.9;
constexpr unsigned kLog2DftSize = 8;
// The delay is measured by feeding silence in steps of this many frames over
// this long; a step hides at most one step of the worst lag, added as margin.
constexpr unsigned kProbeStepFrames = 16;
constexpr unsigned kProbeMilliseconds = 300;

// Stream flags missing from mingw-w64's mediaobj.h (the same values serve the
// input and the output flags).
constexpr DWORD kStreamWholeSamples = 0x1;
constexpr DWORD kStreamFixedSampleSize = 0x4;

// Accepts a type only when all its fields describe 32-bit float audio within the configured
// limits. The two results are written on success alone.
bool ParseType(const DMO_MEDIA_TYPE& type, DWORD* rate, DWORD* channels) {
    if (type.majortype != MEDIATYPE_Audio) return false;
    // The subtype does not settle the sample format: PCM passes here, but the format block must
    // still say float.
    if (type.subtype != MEDIASUBTYPE_PCM && type.subtype != MEDIASUBTYPE_IEEE_FLOAT) return false;
    if (type.formattype != FORMAT_WaveFormatEx || !type.pbFormat || type.cbFormat < sizeof(WAVEFORMATEX)) {
        return false;
    }
    WAVEFORMATEX format;
    // Copied out instead of cast, so the block needs no particular alignment.
    std::memcpy(&format, type.pbFormat, sizeof(format));
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // Both sizes must cover the longer structure: 22 extra bytes in cbSize and 40 in the whole
        // block. Otherwise the copy below would read past its end.
        if (format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX) ||
            type.cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) {
            return false;
        }
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, type.pbFormat, sizeof(extensible));
        if (extensible.SubFormat != kSubFormatIeeeFloat) return false;
        if (extensible.Samples.wValidBitsPerSample != 32) return false;
    } else if (format.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) {
        return false;
    }
    if (format.wBitsPerSample != 32) return false;
    if (format.nChannels == 0 || format.nChannels > kResamplerStandinMaxChannels) return false;
    if (format.nSamplesPerSec < kResamplerStandinMinRate || format.nSamplesPerSec > kResamplerStandinMaxRate) {
        return false;
    }
    // The derived fields must agree with the basic ones: 2 channels at 48000 Hz need a block of 8
    // bytes and 384000 bytes per second.
    if (format.nBlockAlign != format.nChannels * 4u) return false;
    if (format.nAvgBytesPerSec != format.nSamplesPerSec * format.nBlockAlign) return false;
    *rate = format.nSamplesPerSec;
    *channels = format.nChannels;
    return true;
}

// Silence run through at allocation, in bursts of the longest period the
// engine sizes for (see Prime).
constexpr unsigned kPrimeMilliseconds = 300;
constexpr unsigned kPrimeBurstMilliseconds = 100;

// Rounds down: 16 frames from 48000 to 44100 Hz give 14, not 14.7. Callers that track a stream
// pass the running total, so the lost fractions do not add up.
uint64_t OutputFor(uint64_t inputFrames, DWORD inputRate, DWORD outputRate) {
    return inputFrames * outputRate / inputRate;
}

}  // namespace

HRESULT ResamplerMediaObject::Create(REFIID iid, void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto* object = new (std::nothrow) ResamplerMediaObject();
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(iid, result);
    // QueryInterface has taken a reference for the caller, so this gives up the one held here. For
    // an unknown interface the object goes away with it.
    object->Release();
    return hr;
}

LONG ResamplerMediaObject::LiveObjects() { return g_liveObjects.load(); }

ResamplerMediaObject::ResamplerMediaObject() {
    InitializeCriticalSection(&lock_);
    ++g_liveObjects;
}

ResamplerMediaObject::~ResamplerMediaObject() {
    Free();
    MoFreeMediaType(&input_.type);
    MoFreeMediaType(&output_.type);
    DeleteCriticalSection(&lock_);
    --g_liveObjects;
}

HRESULT ResamplerMediaObject::QueryInterface(REFIID iid, void** result) {
    if (!result) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaObject) {
        *result = static_cast<IMediaObject*>(this);
        AddRef();
        return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
}

ULONG ResamplerMediaObject::AddRef() { return static_cast<ULONG>(++references_); }

ULONG ResamplerMediaObject::Release() {
    // The count is kept in a local because the member no longer exists after the delete.
    LONG count = --references_;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT ResamplerMediaObject::GetStreamCount(DWORD* inputs, DWORD* outputs) {
    if (!inputs || !outputs) return E_POINTER;
    *inputs = 1;
    *outputs = 1;
    return S_OK;
}

HRESULT ResamplerMediaObject::GetInputStreamInfo(DWORD stream, DWORD* flags) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    *flags = kStreamWholeSamples | kStreamFixedSampleSize;
    return S_OK;
}

HRESULT ResamplerMediaObject::GetOutputStreamInfo(DWORD stream, DWORD* flags) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    *flags = kStreamWholeSamples | kStreamFixedSampleSize;
    return S_OK;
}

// No preferred types: the caller states the formats.
HRESULT ResamplerMediaObject::GetInputType(DWORD stream, DWORD, DMO_MEDIA_TYPE*) {
    return stream != 0 ? DMO_E_INVALIDSTREAMINDEX : DMO_E_NO_MORE_ITEMS;
}

HRESULT ResamplerMediaObject::GetOutputType(DWORD stream, DWORD, DMO_MEDIA_TYPE*) {
    return stream != 0 ? DMO_E_INVALIDSTREAMINDEX : DMO_E_NO_MORE_ITEMS;
}

HRESULT ResamplerMediaObject::SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    ScopedCriticalSection guard(lock_);
    return SetType(input_, output_, type, flags);
}

HRESULT ResamplerMediaObject::SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    ScopedCriticalSection guard(lock_);
    return SetType(output_, input_, type, flags);
}

// Shared by both directions: stream is the side being set, other the opposite one. A change of
// format drops the resampler, which was built for the old pair, along with any output not yet
// collected.
HRESULT ResamplerMediaObject::SetType(Stream& stream, const Stream& other, const DMO_MEDIA_TYPE* type, DWORD flags) {
    if (flags & ~static_cast<DWORD>(DMO_SET_TYPEF_TEST_ONLY | DMO_SET_TYPEF_CLEAR)) return E_INVALIDARG;
    // Clearing comes before the null check, as it needs no type.
    if (flags & DMO_SET_TYPEF_CLEAR) {
        Free();
        MoFreeMediaType(&stream.type);
        // Wipes the pointers just freed as well as the set flag, so that the destructor does not
        // free them twice.
        stream = Stream{};
        return S_OK;
    }
    if (!type) return E_POINTER;
    DWORD rate = 0;
    DWORD channels = 0;
    if (!ParseType(*type, &rate, &channels)) return DMO_E_TYPE_NOT_ACCEPTED;
    // The output must carry the input's channels. The input is set first in
    // the usual sequence, so only the output is checked here; a new input of
    // another count leaves the old output to be replaced before allocation.
    if (&stream == &output_ && other.set && other.channels != channels) return DMO_E_TYPE_NOT_ACCEPTED;
    if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;

    // The copy is made before anything is dropped, so a failed allocation leaves the old format
    // and its resampler working. From the assignment on, the stream owns the copied format block.
    DMO_MEDIA_TYPE copy{};
    HRESULT hr = MoCopyMediaType(&copy, type);
    if (FAILED(hr)) return hr;
    Free();
    MoFreeMediaType(&stream.type);
    stream.type = copy;
    stream.rate = rate;
    stream.channels = channels;
    stream.set = true;
    return S_OK;
}

HRESULT ResamplerMediaObject::GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    ScopedCriticalSection guard(lock_);
    return CurrentType(input_, type);
}

HRESULT ResamplerMediaObject::GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    ScopedCriticalSection guard(lock_);
    return CurrentType(output_, type);
}

HRESULT ResamplerMediaObject::CurrentType(const Stream& stream, DMO_MEDIA_TYPE* type) const {
    if (!type) return E_POINTER;
    if (!stream.set) return DMO_E_TYPE_NOT_SET;
    // The caller gets its own deep copy and has to free it.
    return MoCopyMediaType(type, &stream.type);
}

HRESULT ResamplerMediaObject::GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!size || !lookahead || !alignment) return E_POINTER;
    ScopedCriticalSection guard(lock_);
    // The size reported is one frame, for example 8 bytes for stereo.
    if (!input_.set) return DMO_E_TYPE_NOT_SET;
    *size = input_.channels * 4;
    *lookahead = 0;
    *alignment = 1;
    return S_OK;
}

HRESULT ResamplerMediaObject::GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!size || !alignment) return E_POINTER;
    ScopedCriticalSection guard(lock_);
    if (!output_.set) return DMO_E_TYPE_NOT_SET;
    *size = output_.channels * 4;
    *alignment = 1;
    return S_OK;
}

// The constant delay of the current formats, in 100 ns units, rounded.
HRESULT ResamplerMediaObject::GetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!latency) return E_POINTER;
    ScopedCriticalSection guard(lock_);
    // The delay is known only after measurement, so this query may build the whole resampler.
    // Adding half the rate rounds to the nearest unit: 500 frames at 48000 Hz give 104167, not
    // 104166.
    HRESULT hr = Allocate();
    if (FAILED(hr)) return hr;
    *latency = static_cast<REFERENCE_TIME>((delayFrames_ * 10000000 + input_.rate / 2) / input_.rate);
    return S_OK;
}

HRESULT ResamplerMediaObject::SetInputMaxLatency(DWORD stream, REFERENCE_TIME) {
    return stream != 0 ? DMO_E_INVALIDSTREAMINDEX : E_NOTIMPL;
}

// Starts afresh at the same formats, with the same leading silence.
HRESULT ResamplerMediaObject::Flush() {
    ScopedCriticalSection guard(lock_);
    // Without a resampler there is neither history nor pending output to drop. With one, the
    // rebuild repeats the measurement and priming, so a flush costs as much as the first
    // allocation.
    if (resampler_) {
        Free();
        return Allocate();
    }
    return S_OK;
}

HRESULT ResamplerMediaObject::Discontinuity(DWORD stream) { return stream != 0 ? DMO_E_INVALIDSTREAMINDEX : S_OK; }

HRESULT ResamplerMediaObject::AllocateStreamingResources() {
    ScopedCriticalSection guard(lock_);
    return Allocate();
}

HRESULT ResamplerMediaObject::FreeStreamingResources() {
    ScopedCriticalSection guard(lock_);
    Free();
    return S_OK;
}

// Does nothing when a resampler exists, so each path that needs one can call it first. Any failure
// after creation goes through Free, and the next call starts from nothing.
HRESULT ResamplerMediaObject::Allocate() {
    if (resampler_) return S_OK;
    if (!input_.set || !output_.set) return DMO_E_TYPE_NOT_SET;
    // Needed here as well as in SetType, which lets a new input format differ from the output set
    // earlier.
    if (input_.channels != output_.channels) return DMO_E_TYPE_NOT_ACCEPTED;
    try {
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_MINIMUM_PHASE, 0);
        quality.passband_end = kPassbandEnd;
        // One thread, so the conversion runs on the caller's own.
        soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        runtime.log2_min_dft_size = kLog2DftSize;
        runtime.log2_large_dft_size = kLog2DftSize;
        soxr_error_t error = nullptr;
        resampler_ = soxr_create(input_.rate, output_.rate, input_.channels, &error, &io, &quality, &runtime);
        if (!resampler_ || error) {
            Free();
            return E_FAIL;
        }

        // Measure how far libsoxr's output falls behind the exact count.
        const size_t channels = input_.channels;
        const std::vector<float> silence(kProbeStepFrames * channels, 0.0f);
        const uint64_t probeFrames = static_cast<uint64_t>(input_.rate) * kProbeMilliseconds / 1000;
        uint64_t fed = 0;
        uint64_t produced = 0;
        uint64_t worstLag = 0;
        readyBegin_ = readyEnd_ = 0;
        while (fed < probeFrames) {
            if (!Convert(silence.data(), kProbeStepFrames)) {
                Free();
                return E_FAIL;
            }
            fed += kProbeStepFrames;
            produced += (readyEnd_ - readyBegin_) / channels;
            // Only the count matters while probing, so the output is thrown away after each step.
            readyBegin_ = readyEnd_ = 0;
            uint64_t target = OutputFor(fed, input_.rate, output_.rate);
            // The lag is in output frames: what the exact ratio promises for the input so far,
            // less what has come out.
            if (target > produced) worstLag = std::max(worstLag, target - produced);
        }
        // From 48000 to 44100 Hz this is 14 + 2 = 16 output frames; the 2 also covers the rounding
        // down in OutputFor.
        const uint64_t margin = OutputFor(kProbeStepFrames, input_.rate, output_.rate) + 2;
        // Turned into input frames and rounded up, since too short a lead would leave gaps. A lag
        // of 250 with a margin of 16 is 266 output frames, which need 290 input frames at 48000 to
        // 44100 Hz.
        delayFrames_ = ((worstLag + margin) * input_.rate + output_.rate - 1) / output_.rate;

        // Start again and lead with that much silence.
        if (soxr_clear(resampler_)) {
            Free();
            return E_FAIL;
        }
        const std::vector<float> lead(static_cast<size_t>(delayFrames_) * channels, 0.0f);
        // The lead's own output stays in ready_ as the reserve that hides the lag. Prime has to
        // follow it and remove only as many frames as priming added; both are silence, so it does
        // not matter which ones go.
        if (!Convert(lead.data(), static_cast<size_t>(delayFrames_)) || !Prime()) {
            Free();
            return E_FAIL;
        }
        // Neither lead nor priming counts as input, so Pending measures from the caller's first
        // frame.
        inputFrames_ = 0;
        releasedFrames_ = 0;
        return S_OK;
    } catch (const std::bad_alloc&) {
        Free();
        return E_OUTOFMEMORY;
    } catch (...) {
        Free();
        return E_FAIL;
    }
}

// libsoxr grows its internal buffers the first times bursts fill them, which
// would come in the first ProcessInput calls. Silence in bursts of a long
// period grows them (and the ready store) here instead. The silence it makes
// is dropped again, exactly: the primed length is a whole number of
// conversion cycles, so its output is a whole number of frames and the stream
// goes on as if only the lead had been fed.
bool ResamplerMediaObject::Prime() {
    const size_t channels = input_.channels;
    // The shortest input that gives a whole number of output frames. From 48000 to 44100 Hz the
    // common divisor is 300, so 160 frames in make 147 out; the 14400 frames wanted are 90 such
    // cycles and make 13230.
    const uint64_t cycle = input_.rate / std::gcd(input_.rate, output_.rate);
    const uint64_t wanted = static_cast<uint64_t>(input_.rate) * kPrimeMilliseconds / 1000;
    const uint64_t primeFrames = (wanted + cycle - 1) / cycle * cycle;
    const size_t burst = static_cast<size_t>(input_.rate) * kPrimeBurstMilliseconds / 1000;
    const std::vector<float> silence(burst * channels, 0.0f);
    for (uint64_t fed = 0; fed < primeFrames;) {
        // The last burst is cut short where needed, so that exactly primeFrames go in.
        const size_t frames = static_cast<size_t>(std::min<uint64_t>(burst, primeFrames - fed));
        if (!Convert(silence.data(), frames)) return false;
        fed += frames;
    }
    const size_t drop = static_cast<size_t>(OutputFor(primeFrames, input_.rate, output_.rate)) * channels;
    // Fewer frames than that would mean the lead did not cover the lag, and the index below would
    // pass readyEnd_.
    if (readyEnd_ - readyBegin_ < drop) return false;
    readyBegin_ += drop;
    return true;
}

// Returns to the unallocated state but keeps the formats and the memory of ready_, which a later
// Allocate can use again. The counters must go too, because Pending subtracts them and they belong
// to the old stream.
void ResamplerMediaObject::Free() {
    if (resampler_) soxr_delete(resampler_);
    resampler_ = nullptr;
    delayFrames_ = 0;
    inputFrames_ = 0;
    releasedFrames_ = 0;
    readyBegin_ = readyEnd_ = 0;
}

// Appends the converted input to ready_, whose two indices count single samples, not frames.
// Answers false on a libsoxr error or when it stops making progress; growing the store may throw,
// which the callers catch.
bool ResamplerMediaObject::Convert(const float* input, size_t frames) {
    // No input is no call: libsoxr takes a null input as the end of the
    // stream and flushes for good.
    if (frames == 0) return true;
    const size_t channels = input_.channels;
    // Move what is still pending to the front, so the store stays as large
    // as the largest burst.
    if (readyBegin_ > 0) {
        std::copy(ready_.begin() + readyBegin_, ready_.begin() + readyEnd_, ready_.begin());
        readyEnd_ -= readyBegin_;
        readyBegin_ = 0;
    }
    size_t consumed = 0;
    for (;;) {
        // Room for the proportional output plus one of libsoxr's bursts.
        const size_t room = static_cast<size_t>(OutputFor(frames - consumed, input_.rate, output_.rate)) + 4096;
        // The store only grows, and resizing keeps the pending samples in front of readyEnd_.
        if (ready_.size() < readyEnd_ + room * channels) ready_.resize(readyEnd_ + room * channels);
        size_t used = 0;
        size_t made = 0;
        if (soxr_process(resampler_, input + consumed * channels, frames - consumed, &used, ready_.data() + readyEnd_,
                         room, &made)) {
            return false;
        }
        consumed += used;
        readyEnd_ += made * channels;
        // Output that filled the room exactly may have more behind it, so the loop goes round
        // again even with all input taken. The input pointer is not null then, so libsoxr does not
        // see an end of stream.
        if (consumed == frames && made < room) return true;
        // Without this check, a call that neither takes nor makes anything would repeat for ever.
        if (used == 0 && made == 0) return false;
    }
}

// Frames that may be released now: the exact total for all input so far, less what has gone out,
// capped by what is ready. From 48000 to 44100 Hz, two inputs of 16 frames bring the total to 14
// and then 29, so they release 14 and 15. Both formats must be set, as it divides by the input's
// rate and channel count.
uint64_t ResamplerMediaObject::Pending() const {
    const uint64_t allowed = OutputFor(inputFrames_, input_.rate, output_.rate) - releasedFrames_;
    const uint64_t ready = (readyEnd_ - readyBegin_) / input_.channels;
    return std::min(allowed, ready);
}

HRESULT ResamplerMediaObject::GetInputStatus(DWORD stream, DWORD* flags) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    ScopedCriticalSection guard(lock_);
    if (!input_.set || !output_.set) return DMO_E_TYPE_NOT_SET;
    *flags = (!resampler_ || Pending() == 0) ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
    return S_OK;
}

HRESULT ResamplerMediaObject::ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD, REFERENCE_TIME, REFERENCE_TIME) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!buffer) return E_POINTER;
    ScopedCriticalSection guard(lock_);
    HRESULT hr = Allocate();
    if (FAILED(hr)) return hr;
    // Output has to be collected before more input is taken, which keeps ready_ from growing
    // without limit.
    if (Pending() > 0) return DMO_E_NOTACCEPTING;
    BYTE* data = nullptr;
    DWORD length = 0;
    hr = buffer->GetBufferAndLength(&data, &length);
    if (FAILED(hr)) return hr;
    const DWORD blockAlign = input_.channels * 4;
    // A partial frame is refused whole, before anything is converted. A null pointer is accepted
    // for an empty buffer, since Convert returns before using it.
    if (length % blockAlign != 0 || (length > 0 && !data)) return E_INVALIDARG;
    const size_t frames = length / blockAlign;
    try {
        // The samples are consumed during the call, so no reference to the buffer is kept.
        if (!Convert(reinterpret_cast<const float*>(data), frames)) return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    // Counted only after a successful conversion, because this number sets how much Pending
    // releases.
    inputFrames_ += frames;
    // Input can be accepted without giving output yet: one frame from 48000 to 16000 Hz makes a
    // third of a frame, so the answer is S_FALSE.
    return Pending() > 0 ? S_OK : S_FALSE;
}

HRESULT ResamplerMediaObject::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
    if (!buffers || !status) return E_POINTER;
    *status = 0;
    if (count != 1) return E_INVALIDARG;
    buffers[0].dwStatus = 0;
    if (!buffers[0].pBuffer) return E_POINTER;
    ScopedCriticalSection guard(lock_);
    if (!input_.set || !output_.set) return DMO_E_TYPE_NOT_SET;
    // Output does not build the resampler; without one no input has been taken, so there is
    // nothing to give.
    if (!resampler_) return S_FALSE;
    const uint64_t pending = Pending();
    if (pending == 0) return S_FALSE;

    IMediaBuffer* buffer = buffers[0].pBuffer;
    BYTE* data = nullptr;
    DWORD length = 0;
    DWORD maximum = 0;
    HRESULT hr = buffer->GetBufferAndLength(&data, &length);
    if (SUCCEEDED(hr)) hr = buffer->GetMaxLength(&maximum);
    if (FAILED(hr)) return hr;
    // New samples go behind what the buffer already holds, so the current length must lie within
    // the maximum.
    if (length > maximum || (!data && maximum > length)) return E_INVALIDARG;
    const DWORD blockAlign = output_.channels * 4;
    // Only whole frames are copied: 100 free bytes hold 12 stereo frames, and the last 4 bytes
    // stay unused.
    const uint64_t frames = std::min<uint64_t>(pending, (maximum - length) / blockAlign);
    const size_t samples = static_cast<size_t>(frames) * output_.channels;
    if (samples > 0) std::memcpy(data + length, ready_.data() + readyBegin_, samples * sizeof(float));
    // The length is set before the indices move, so if it fails the same frames are still pending
    // for the next call.
    hr = buffer->SetLength(length + static_cast<DWORD>(frames) * blockAlign);
    if (FAILED(hr)) return hr;
    readyBegin_ += samples;
    releasedFrames_ += frames;
    // Tells the caller to come back with another buffer, as ProcessInput refuses data until the
    // rest is collected. A buffer with no room for one frame also ends here, with S_OK and nothing
    // copied.
    if (frames < pending) buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    return S_OK;
}

// Has no effect: methods that touch shared state take lock_ themselves, so a caller cannot hold
// the object across several calls.
HRESULT ResamplerMediaObject::Lock(LONG) { return S_OK; }
