#pragma once
// The stand-in engine's graph for one stream: the render APOs, created with
// CoCreateInstance in graph order over a chain of host connections, and an
// optional capture APO over a pair of its own, all initialised, checked and
// locked with one period of buffers as the engine does them. Period runs the
// capture APO on its input first, then the render APOs in order; it counts,
// on the calling thread, the calls made from inside the module (through the
// real-time call counter).
//
// Threads: Create, latencies and Unlock on the set-up thread (in the MTA);
// Period on the period thread.

#include "platform/AudioEngineApo.h"
#include "platform/KorAtlBase.h"
#include "platform/KorRealtime.h"
#include "standins/audioengine/ApoLockDriver.h"
#include "standins/audioengine/HostConnection.h"
#include "standins/rtcounter/RtCallCounter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HostApoClass {
    const char* name;
    CLSID clsid;
};

// The module's classes; render classes in graph order.
extern const HostApoClass kHostLfx;
extern const HostApoClass kHostSfx;
extern const HostApoClass kHostMfx;
extern const HostApoClass kHostEfx;
extern const HostApoClass kHostCapture;
// The module file, as the class registrations name it.
extern const wchar_t kHostModuleName[];

// Where an APO's endpoint lives: its FX store and device collection.
struct HostEndpointRef {
    IPropertyStore* fxStore = nullptr;
    IMMDeviceCollection* devices = nullptr;
};

struct HostStream {
    uint32_t channels = 2;
    uint32_t rate = 48000;
    uint32_t frames = 480;  // one period
};

class HostGraph {
public:
    HostGraph() = default;
    HostGraph(const HostGraph&) = delete;
    HostGraph& operator=(const HostGraph&) = delete;
    ~HostGraph();

    // Creates, initialises (64 bytes), checks and locks the render classes
    // in order; false with a message in error. A class that is not
    // registered says so.
    bool CreateRender(const std::vector<HostApoClass>& classes, const HostEndpointRef& endpoint,
                      const HostStream& stream, std::string& error);
    // The same for the capture class (36 bytes), on a stream of its own.
    bool CreateCapture(const HostApoClass& type, const HostEndpointRef& endpoint, const HostStream& stream,
                       std::string& error);

    // The module's base address once a class was made from it (null before).
    const void* ModuleBase() const { return moduleBase_; }

    // The render input and output, and the capture input and output, of
    // one period (interleaved, frames x channels).
    float* RenderInput() { return render_.empty() ? nullptr : render_.front()->Samples(); }
    HostConnection& RenderOutput() { return *render_.back(); }
    float* CaptureInput() { return capture_.empty() ? nullptr : capture_.front()->Samples(); }
    HostConnection* CaptureOutput() { return capture_.empty() ? nullptr : capture_.back().get(); }
    bool HasCapture() const { return captureApo_ != nullptr; }

    // One period: the capture APO on its input, then the render APOs. The
    // flags go with each stream's input. Answers the calling thread's calls
    // from inside the module during the period.
    kor_rtcounter::Counts Period(APO_BUFFER_FLAGS renderFlags, APO_BUFFER_FLAGS captureFlags) KOR_RT_SAFE;

    struct Latency {
        const char* name;
        HNSTIME value;
    };
    // Each APO's reported latency, render in order, then capture.
    std::vector<Latency> Latencies() const;
    // Unlocks and releases every APO.
    void Release();

private:
    struct Apo {
        const HostApoClass* type;
        CComPtr<IUnknown> object;
        std::unique_ptr<ApoLockDriver> driver;
    };
    bool Make(const HostApoClass& type, const HostEndpointRef& endpoint, bool render, const HostStream& stream,
              HostConnection& in, HostConnection& out, Apo& apo, std::string& error);

    std::vector<Apo> renderApos_;
    std::vector<std::unique_ptr<HostConnection>> render_;
    std::unique_ptr<Apo> captureApo_;
    std::vector<std::unique_ptr<HostConnection>> capture_;
    HostStream renderStream_;
    HostStream captureStream_;
    const void* moduleBase_ = nullptr;
};

// Text of an HRESULT, "0x80004005".
std::string HostHrText(HRESULT hr);
