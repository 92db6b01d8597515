#pragma once
// The world of the end-to-end programs: the built module KOR_APO_Omnira.dll
// loaded from its build folder (with the stand-in technology library the build
// puts beside it), its APO classes made through DllGetClassObject, and
// endpoints the module's managers bind to: a fake device service listing
// them, their multimedia-device keys naming a settings key and a
// configuration file of the test's own, and an effects store carrying the
// endpoint GUID. ApoRun drives one APO through the stand-in engine's harness
// as the audio engine does. Header-only.

#include "apo/KorApoIds.h"
#include "platform/KorAtlBase.h"
#include "platform/ScopedHandle.h"
#include "standins/audioengine/ApoLockDriver.h"
#include "standins/audioengine/HostConnection.h"
#include "standins/audioengine/HostFormats.h"
#include "standins/audioengine/InitBlock.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "standins/qvtech/QvTechTestKnobs.h"
#include "tests/support/ApoEndpointWorld.h"
#include "tests/support/ConfigurationXml.h"
#include "tests/support/LoadedModule.h"
#include "tests/support/ScopedMta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace endtoend {

using Samples = std::vector<float>;

using configxml::ConfigXml;

// One stereo operating mode of a configuration.
inline std::string ModeXml(const std::string& mode, const std::string& chains) {
    return configxml::ModeXml(mode, "Stereo", chains);
}

// A chain for the pre-mix and capture APOs (location 0), which read
// "chain" elements.
inline std::string Chain(const std::string& layout, const std::string& processes, bool capture = false) {
    return std::string("<chain") + (capture ? " type=\"capture\"" : "") + " input=\"" + layout + "\" output=\"" +
           layout + "\">" + processes + "</chain>";
}

// The same render chain for every APO location: "chain" for the pre-mix
// APO, a "chain_v2" for each of the stream, mode and endpoint effects.
inline std::string EveryLocation(const std::string& layout, const std::string& processes) {
    std::string chains = Chain(layout, processes);
    for (const char* position : {"SFX", "MFX", "EFX"})
        chains += std::string("<chain_v2 position=\"") + position + "\" input=\"" + layout + "\" output=\"" + layout +
                  "\">" + processes + "</chain_v2>";
    return chains;
}

// The module's periods last 10 ms.
inline uint32_t PeriodFrames(uint32_t rate) { return rate / 100; }

// The whole frames a reported latency (100 ns units, truncated from the
// module's finer unit) stands for at a rate: the delay lies in [low, high].
struct FrameRange {
    uint64_t low;
    uint64_t high;
};
inline FrameRange ReportedFrames(int64_t reported, uint32_t rate) {
    const uint64_t r = static_cast<uint64_t>(reported);
    return {r * rate / 10000000, (r + 1) * rate / 10000000};
}

// An endpoint of one test (tests/support/ApoEndpointWorld.h: its
// multimedia-device keys, settings key, configuration file, the fake device
// listing it and the effects store), with the initialisation blocks the
// engine hands to a render and to a capture APO.
class TestEndpoint : public ApoEndpointWorld {
public:
    TestEndpoint(ScopedFakeEndpoints& fakes, const std::string& xml, bool isRender)
        : ApoEndpointWorld(fakes, isRender, xml) {}

    InitBlock Render() {
        return InitBlock::SystemEffects2(&FxStore(), Devices(), 0, AUDIO_SIGNALPROCESSINGMODE_DEFAULT, false);
    }
    InitBlock Capture() { return InitBlock::SystemEffects(&FxStore(), Devices()); }
};

// The built module, loaded for one test.
class BuiltModule {
public:
    using GetClassObjectExport = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

    BuiltModule() : module_(LoadLibraryW(BuiltApoModulePath().c_str())) {
        if (module_) getClassObject_ = GetModuleExport<GetClassObjectExport>(module_.get(), "DllGetClassObject");
        // The technology library the module loads from beside itself.
        library_.reset(LoadLibraryW(BuiltFilePath(L"..\\..\\apo\\qvtech32.dll").c_str()));
        if (library_) query_ = GetModuleExport<QvTechQueryFn>(library_.get(), kQvTechQueryExport);
    }

    bool Ok() const { return getClassObject_ && query_; }

    CComPtr<IUnknown> Create(REFCLSID clsid) const {
        CComPtr<IClassFactory> factory;
        CComPtr<IUnknown> object;
        if (SUCCEEDED(getClassObject_(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
            factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
        return object;
    }

    // The module's technology library's count of one operation ("Process").
    LONG Calls(const char* operation) const { return query_((std::string("calls.") + operation).c_str()); }

private:
    ScopedModule module_;
    ScopedModule library_;
    GetClassObjectExport getClassObject_ = nullptr;
    QvTechQueryFn query_ = nullptr;
};

// One APO of the module driven as the engine drives it: Initialize, the
// format checks both ways, LockForProcess over host connections, periods of
// 10 ms, UnlockForProcess (at the latest when the object goes).
class ApoRun {
public:
    ApoRun(const BuiltModule& module, REFCLSID clsid, InitBlock block, uint32_t rate, uint32_t channels)
        : object_(module.Create(clsid)),
          driver_(object_),
          format_(MakeFloatFormat(channels, static_cast<float>(rate))),
          in_(format_, channels, PeriodFrames(rate)),
          out_(format_, channels, PeriodFrames(rate)),
          block_(std::move(block)) {}
    ~ApoRun() {
        if (locked_) driver_.Unlock();
    }

    // Every step up to a successful lock; the first failure's HRESULT.
    HRESULT Start() {
        if (!driver_.Ok()) return E_NOINTERFACE;
        HRESULT hr = driver_.Initialize(block_);
        if (hr == S_OK) hr = driver_.CheckInput(nullptr, format_);
        if (hr == S_OK) hr = driver_.CheckOutput(format_, format_);
        return hr == S_OK ? Lock() : hr;
    }
    // LockForProcess again after a Stop.
    HRESULT Lock() {
        const HRESULT hr = driver_.Lock(in_, out_);
        locked_ = hr == S_OK;
        return hr;
    }
    HRESULT Stop() {
        locked_ = false;
        return driver_.Unlock();
    }

    // One period: the input's samples (a whole period, interleaved) with the
    // flags, the output's room set to a period. The output's samples.
    Samples Period(const Samples& input, APO_BUFFER_FLAGS flags = BUFFER_VALID) {
        const uint32_t frames = in_.MaxFrames();
        std::copy(input.begin(), input.end(), in_.Samples());
        out_.SetPeriod(frames, BUFFER_VALID);
        driver_.Period(in_, out_, frames, flags);
        const uint32_t valid = std::min(out_.Property()->u32ValidFrameCount, frames);
        return Samples(out_.Samples(), out_.Samples() + static_cast<size_t>(valid) * out_.Channels());
    }

    int64_t Latency() const {
        HNSTIME latency = -1;
        return driver_.Apo()->GetLatency(&latency) == S_OK ? latency : -1;
    }

    HostConnection& In() { return in_; }
    HostConnection& Out() { return out_; }
    uint32_t Frames() const { return in_.MaxFrames(); }
    uint32_t Channels() const { return in_.Channels(); }

private:
    CComPtr<IUnknown> object_;
    ApoLockDriver driver_;
    CComPtr<IAudioMediaType> format_;
    HostConnection in_;
    HostConnection out_;
    InitBlock block_;
    bool locked_ = false;
};

// A test's world: the MTA, the fake device service and the loaded module.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        ASSERT_TRUE(fakes_.Registered());
        ASSERT_TRUE(module_.Ok()) << "KOR_APO_Omnira.dll and qvtech32.dll in the build's apo folder";
    }

    // An endpoint of the running test.
    std::unique_ptr<TestEndpoint> Endpoint(const std::string& xml, bool isRender) {
        auto endpoint = std::make_unique<TestEndpoint>(fakes_, xml, isRender);
        EXPECT_TRUE(endpoint->Ok());
        return endpoint;
    }

    ScopedMta mta_;
    ScopedFakeEndpoints fakes_;
    BuiltModule module_;
};

}  // namespace endtoend
