/*
 * Stands in for the resampler media object behind a class factory registered with COM for this
 * process. Objects and factory share one FakeResamplerState, whose settings serve both as the
 * script and as the log, read and written under its mutex. The type calls set rates and channels,
 * ProcessInput converts a buffer into pending_, and ProcessOutput drains it; further input is
 * refused until it is empty. ScopedFakeResampler holds the registration for its lifetime, and
 * Snapshot copies the settings out.
 */
#include "tests/support/FakeResampler.h"

#include "platform/DmoRuntime.h"
#include "standins/endpoints/FakeComObject.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

// Picks existing samples instead of filtering, so output values can be predicted. The destructor
// is private, so an object ends through Release.
class FakeMediaObject final : public FakeComObject<IMediaObject> {
public:
    explicit FakeMediaObject(std::shared_ptr<FakeResamplerState> state) : state_(std::move(state)) {
        // Raised here and lowered in the destructor, so the shared state shows whether a client
        // has released its objects.
        ++state_->Alive();
    }

    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) override {
        *inputs = *outputs = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, DWORD* flags) override {
        *flags = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, DWORD* flags) override {
        *flags = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return DMO_E_NO_MORE_ITEMS; }
    HRESULT STDMETHODCALLTYPE GetOutputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return DMO_E_NO_MORE_ITEMS; }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD, const DMO_MEDIA_TYPE* type, DWORD) override {
        return SetType(true, type);
    }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, const DMO_MEDIA_TYPE* type, DWORD) override {
        return SetType(false, type);
    }
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputSizeInfo(DWORD, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputSizeInfo(DWORD, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Discontinuity(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AllocateStreamingResources() override {
        std::lock_guard<std::mutex> guard(state_->Lock());
        auto& s = state_->Settings();
        s.calls.push_back("AllocateStreamingResources");
        if (FAILED(s.allocateResult)) return s.allocateResult;
        // Streaming restarts from zero frames. A scripted failure returns before this and leaves
        // earlier counts and pending samples alone.
        totalInput_ = totalOutput_ = 0;
        pending_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FreeStreamingResources() override {
        std::lock_guard<std::mutex> guard(state_->Lock());
        state_->Settings().calls.push_back("FreeStreamingResources");
        // Drops undelivered samples but keeps the frame totals, which restart at the next
        // allocation.
        pending_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD* flags) override {
        std::lock_guard<std::mutex> guard(state_->Lock());
        state_->Settings().calls.push_back("GetInputStatus");
        *flags = pending_.empty() ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
        return S_OK;
    }
    // Converts one buffer at once and keeps the result for ProcessOutput. The call is logged
    // before anything can refuse it, so failed calls appear in the log too.
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMediaBuffer* buffer, DWORD, REFERENCE_TIME,
                                           REFERENCE_TIME) override {
        std::lock_guard<std::mutex> guard(state_->Lock());
        auto& s = state_->Settings();
        s.calls.push_back("ProcessInput");
        ++s.processInputCalls;
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->GetBufferAndLength(&data, &length);
        s.inputBytes.push_back(length);
        s.inputBuffers.push_back(buffer);
        // The counter has already been raised, so calls are numbered from 1. A scripted failure
        // takes precedence over the refusal for pending output.
        if (s.processInputCalls == s.failProcessInputAtCall) return s.processFailure;
        if (!pending_.empty()) return DMO_E_NOTACCEPTING;
        // Samples are 4-byte floats; bytes beyond the last whole frame are ignored.
        const uint64_t frames = length / (4 * channels_);
        const auto* samples = reinterpret_cast<const float*>(data);
        totalInput_ += frames;
        // Worked out from the running totals so that rounding doesn't build up. From 44100 to
        // 48000 Hz, 100 frames give 108; after 100 more the target is 217, so the second call
        // gives 109.
        int64_t target = static_cast<int64_t>(totalInput_ * outputRate_ / inputRate_);
        // The extra frames enter totalOutput_ too, so they are a fixed lead rather than a growing
        // one. At equal rates with 2 extra, two inputs of 100 frames give 102 and then 100. A
        // negative value holds frames back, and the count stops at zero.
        int64_t count = target - static_cast<int64_t>(totalOutput_) + s.extraFramesPerInput;
        if (count < 0) count = 0;
        totalOutput_ += static_cast<uint64_t>(count);
        for (int64_t j = 0; j < count; ++j) {
            // Takes the source frame at the same relative position: 2 frames stretched to 4 give
            // sources 0, 0, 1, 1. An empty input can still owe frames, which then come out as
            // silence.
            uint64_t source = frames == 0 ? 0 : std::min<uint64_t>(j * frames / count, frames - 1);
            for (DWORD c = 0; c < channels_; ++c) {
                pending_.push_back(frames == 0 ? 0.0f : samples[source * channels_ + c]);
            }
        }
        return (pending_.empty() && s.inputFalseWhenNothingReady) ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) override {
        std::lock_guard<std::mutex> guard(state_->Lock());
        auto& s = state_->Settings();
        s.calls.push_back("ProcessOutput");
        ++s.processOutputCalls;
        *status = 0;
        if (count != 1) return E_INVALIDARG;
        IMediaBuffer* buffer = buffers[0].pBuffer;
        DWORD maximum = 0;
        buffer->GetMaxLength(&maximum);
        s.outputMaxBytes.push_back(maximum);
        s.outputBuffers.push_back(buffer);
        if (s.processOutputCalls == s.failProcessOutputAtCall) return s.processFailure;
        // Held output stays in pending_, so the next ProcessInput answers DMO_E_NOTACCEPTING.
        if (s.holdOutput || pending_.empty()) return S_FALSE;
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->GetBufferAndLength(&data, &length);
        const size_t frameBytes = 4 * channels_;
        // Appends behind what the buffer already holds, in whole frames only. In stereo a frame is
        // 8 bytes, so 20 free bytes take 2 frames.
        const size_t frames = std::min(pending_.size() / channels_, (maximum - length) / frameBytes);
        if (frames > 0) memcpy(data + length, pending_.data(), frames * frameBytes);
        buffer->SetLength(static_cast<DWORD>(length + frames * frameBytes));
        pending_.erase(pending_.begin(), pending_.begin() + frames * channels_);
        // Tells the client to call ProcessOutput again before it offers more input.
        if (!pending_.empty()) buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Lock(LONG) override { return S_OK; }

private:
    ~FakeMediaObject() override { --state_->Alive(); }

    // Shared by both directions. The type is recorded before it is judged, so refused types appear
    // in the log as well.
    HRESULT SetType(bool input, const DMO_MEDIA_TYPE* type) {
        std::lock_guard<std::mutex> guard(state_->Lock());
        auto& s = state_->Settings();
        s.calls.push_back(input ? "SetInputType" : "SetOutputType");
        FakeResamplerSettings::Type record{};
        record.input = input;
        record.majortype = type->majortype;
        record.subtype = type->subtype;
        record.formattype = type->formattype;
        record.fixedSize = type->bFixedSizeSamples;
        record.temporalCompression = type->bTemporalCompression;
        record.sampleSize = type->lSampleSize;
        record.formatBytes = type->cbFormat;
        // Copies no more than the record holds; a shorter format leaves the remainder zero.
        memcpy(&record.format, type->pbFormat, std::min<size_t>(type->cbFormat, sizeof(record.format)));
        s.types.push_back(record);
        const HRESULT result = input ? s.inputTypeResult : s.outputTypeResult;
        if (FAILED(result)) return result;
        const DWORD rate = record.format.Format.nSamplesPerSec;
        // A zero rate must not get through, because ProcessInput divides by the input rate.
        if (rate == 0 || rate == s.refuseInputRate) return DMO_E_TYPE_NOT_ACCEPTED;
        if (!input && rate == s.refuseOutputRate) return DMO_E_TYPE_NOT_ACCEPTED;
        (input ? inputRate_ : outputRate_) = rate;
        // One channel count serves both directions, so the type accepted last decides it. It is at
        // least 1 because frame counts are divided by it.
        channels_ = std::max<DWORD>(record.format.Format.nChannels, 1);
        return S_OK;
    }

    // Shared ownership keeps the script and log valid for an object that outlives the
    // ScopedFakeResampler.
    std::shared_ptr<FakeResamplerState> state_;
    // Rates and channels start at 1 so that the divisions work before a type is set.
    DWORD inputRate_ = 1;
    DWORD outputRate_ = 1;
    DWORD channels_ = 1;
    uint64_t totalInput_ = 0;
    uint64_t totalOutput_ = 0;
    // Interleaved samples converted but not yet delivered.
    std::vector<float> pending_;
};

class FakeFactory final : public FakeComObject<IClassFactory> {
public:
    explicit FakeFactory(std::shared_ptr<FakeResamplerState> state) : state_(std::move(state)) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        {
            // The lock covers only the script check and the count, and is released before the
            // object is built and queried.
            std::lock_guard<std::mutex> guard(state_->Lock());
            auto& s = state_->Settings();
            if (FAILED(s.createResult)) return s.createResult;
            ++s.created;
        }
        auto* object = new (std::nothrow) FakeMediaObject(state_);
        if (!object) return E_OUTOFMEMORY;
        // The query takes the caller's reference and the Release drops the one from creation. If
        // the interface is refused, that Release destroys the object.
        HRESULT hr = object->QueryInterface(iid, result);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~FakeFactory() override = default;

    std::shared_ptr<FakeResamplerState> state_;
};

}  // namespace

ScopedFakeResampler::ScopedFakeResampler() : state_(std::make_shared<FakeResamplerState>()) {
    auto* factory = new FakeFactory(state_);
    factory_ = factory;
    // COM must already be initialised on this thread. Multiple use lets one registration serve any
    // number of activations.
    if (FAILED(CoRegisterClassObject(kResamplerClsid, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_))) {
        // Zero marks a failed registration, so the destructor has nothing to revoke.
        cookie_ = 0;
    }
}

ScopedFakeResampler::~ScopedFakeResampler() {
    // COM's registration is withdrawn before this object gives up its own reference to the
    // factory.
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
    factory_->Release();
}

// Returns a copy made under the lock, so a test can examine it while streaming goes on.
FakeResamplerSettings ScopedFakeResampler::Snapshot() const {
    std::lock_guard<std::mutex> guard(state_->Lock());
    return state_->Settings();
}
