#pragma once
// Stand-in for the system's resampler DMO, for machines whose resampler class
// cannot process (Wine's answers E_NOTIMPL). One input and one output stream
// of interleaved 32-bit float audio: subtype PCM or IEEE float with an
// IEEE-float or extensible (IEEE-float sub-format) block, equal channel counts,
// any two rates. libsoxr does the conversion (20-bit quality, minimum phase).
//
// Counts never drift: after T input frames in all, exactly
// floor(T x output rate / input rate) output frames have been made available.
// The price is a constant delay, fixed per format when the streaming resources
// are allocated: a number of input frames of silence, enough to cover the
// block processing of libsoxr: about 5 to 13 ms between rates of 32000 Hz
// and up, up to about 23 ms to or from 16000 Hz, where the smallest transform
// block lasts longest.
// GetInputMaxLatency reports it in 100 ns units.
//
// ProcessInput converts the whole buffer at once; ProcessOutput writes whole
// frames and keeps what does not fit for the next call, and while it keeps
// any, input is refused (DMO_E_NOTACCEPTING, GetInputStatus without
// DMO_INPUT_STATUSF_ACCEPT_DATA), as the system's resampler does.
// Allocates in AllocateStreamingResources (and in the calls that allocate
// lazily: GetInputMaxLatency, ProcessInput, Flush), where it also runs silence
// through libsoxr so that input in bursts up to 100 ms long allocates nothing
// afterwards; longer bursts grow the buffers.
// One lock serialises the methods; no exception leaves one.

#include "platform/DmoRuntime.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct soxr;

class ResamplerMediaObject final : public IMediaObject {
public:
    // Makes an object and answers the interface asked for (one reference).
    static HRESULT Create(REFIID iid, void** result);
    // Objects alive in this module (for DllCanUnloadNow).
    static LONG LiveObjects();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMediaObject
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) override;
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD stream, DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream, DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE GetInputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override;
    HRESULT STDMETHODCALLTYPE GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override;
    HRESULT STDMETHODCALLTYPE GetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency) override;
    HRESULT STDMETHODCALLTYPE SetInputMaxLatency(DWORD stream, REFERENCE_TIME latency) override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    HRESULT STDMETHODCALLTYPE Discontinuity(DWORD stream) override;
    HRESULT STDMETHODCALLTYPE AllocateStreamingResources() override;
    HRESULT STDMETHODCALLTYPE FreeStreamingResources() override;
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD stream, DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME timestamp,
                                           REFERENCE_TIME duration) override;
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) override;
    HRESULT STDMETHODCALLTYPE Lock(LONG lock) override;

private:
    struct Stream {
        bool set = false;
        DWORD rate = 0;
        DWORD channels = 0;
        DMO_MEDIA_TYPE type{};
    };

    ResamplerMediaObject();
    ~ResamplerMediaObject();

    HRESULT SetType(Stream& stream, const Stream& other, const DMO_MEDIA_TYPE* type, DWORD flags);
    HRESULT CurrentType(const Stream& stream, DMO_MEDIA_TYPE* type) const;
    HRESULT Allocate();
    // Grows libsoxr's buffers at allocation; the stream is unchanged.
    bool Prime();
    void Free();
    // Runs frames of interleaved input through libsoxr onto the ready output.
    bool Convert(const float* input, size_t frames);
    // Frames of ready output that the client may take now.
    uint64_t Pending() const;

    std::atomic<LONG> references_{1};
    mutable CRITICAL_SECTION lock_;
    Stream input_;
    Stream output_;
    soxr* resampler_ = nullptr;
    uint64_t delayFrames_ = 0;     // input frames of leading silence
    uint64_t inputFrames_ = 0;     // client input since allocation or flush
    uint64_t releasedFrames_ = 0;  // output handed out since then
    std::vector<float> ready_;     // converted samples, interleaved
    size_t readyBegin_ = 0;        // samples of ready_ already handed out
    size_t readyEnd_ = 0;          // samples of ready_ in use
};
