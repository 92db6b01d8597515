/*
 * Builds a chain of APOs as an audio engine would and drives it one period at a time. CreateRender
 * lays out a row of connections and has Make bring up one APO between each neighbouring pair, so
 * one APO's output buffer is the next one's input; CreateCapture does the same for a single APO
 * over two connections. Period runs whatever those calls stored and Release unlocks it, so
 * creation has to come first.
 */
#include "standins/audioengine/HostGraph.h"

#include "apo/KorApoIds.h"
#include "standins/audioengine/HostFormats.h"
#include "standins/audioengine/InitBlock.h"

#include <windows.h>

#include <cstdio>

const HostApoClass kHostLfx = {"LFX", CLSID_KOR_LFX_APO_Omnira};
const HostApoClass kHostSfx = {"SFX", CLSID_ZAV_SFX_APO};
const HostApoClass kHostMfx = {"MFX", CLSID_ZAV_MFX_APO};
const HostApoClass kHostEfx = {"EFX", CLSID_ZAV_EFX_APO};
const HostApoClass kHostCapture = {"capture", CLSID_KOR_LFX_Capture_APO_Omnira};
const wchar_t kHostModuleName[] = L"KOR_APO_Omnira.dll";

namespace {

// A GUID in braces takes 38 characters, so 40 leaves room for the terminator. The loop stops
// before index 39, which keeps the last byte of narrow zero.
std::string GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    char narrow[40] = {};
    for (int i = 0; i < 39 && text[i]; ++i) narrow[i] = static_cast<char>(text[i]);
    return narrow;
}

}  // namespace

std::string HostHrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Release has to run here, while the connections the APOs were locked with still exist. Left to
// member destruction, render_ and capture_ would go before the APOs, being declared after them.
HostGraph::~HostGraph() { Release(); }

bool HostGraph::Make(const HostApoClass& type, const HostEndpointRef& endpoint, bool render, const HostStream& stream,
                     HostConnection& in, HostConnection& out, Apo& apo, std::string& error) {
    // This keeps the address, not a copy, and Latencies reads the name through it later. The
    // caller's HostApoClass, for render an element of its vector, must therefore outlive the APO's
    // stay in the graph.
    apo.type = &type;
    HRESULT hr = CoCreateInstance(type.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&apo.object));
    if (hr == REGDB_E_CLASSNOTREG) {
        error = std::string("the ") + type.name + " class " + GuidText(type.clsid) +
                " is not registered: register the module with regsvr32 KOR_APO_Omnira.dll";
        return false;
    }
    if (FAILED(hr)) {
        error = std::string("the ") + type.name + " class could not be created: " + HostHrText(hr);
        return false;
    }
    // Creating the object has loaded the module by now, so its handle, which is its base address,
    // can be looked up. GetModuleHandleW takes no reference on it.
    if (!moduleBase_) moduleBase_ = GetModuleHandleW(kHostModuleName);
    apo.driver = std::make_unique<ApoLockDriver>(apo.object);
    if (!apo.driver->Ok()) {
        error = std::string("the ") + type.name + " object lacks an APO interface";
        return false;
    }
    InitBlock block = render ? InitBlock::SystemEffects2(endpoint.fxStore, endpoint.devices, 0,
                                                         AUDIO_SIGNALPROCESSINGMODE_DEFAULT, false)
                             : InitBlock::SystemEffects(endpoint.fxStore, endpoint.devices);
    CComPtr<IAudioMediaType> format = MakeFloatFormat(stream.channels, static_cast<float>(stream.rate));
    const char* step = "Initialize";
    hr = apo.driver->Initialize(block);
    // S_FALSE counts as a refusal too: a format check answers it when the APO would rather have
    // another format, and this graph has no other to offer. The step name is set before its call,
    // so after a failure it names the call that gave hr.
    if (hr == S_OK) step = "IsInputFormatSupported", hr = apo.driver->CheckInput(format, format);
    if (hr == S_OK) step = "IsOutputFormatSupported", hr = apo.driver->CheckOutput(format, format);
    if (hr == S_OK) step = "LockForProcess", hr = apo.driver->Lock(in, out);
    if (hr != S_OK) {
        char text[160];
        std::snprintf(text, sizeof text, "the %s APO refused %u channels at %u Hz: %s answered %s", type.name,
                      stream.channels, stream.rate, step, HostHrText(hr).c_str());
        error = text;
        return false;
    }
    return true;
}

bool HostGraph::CreateRender(const std::vector<HostApoClass>& classes, const HostEndpointRef& endpoint,
                             const HostStream& stream, std::string& error) {
    KOR_ASSERT_NOT_IN_PERIOD();
    renderStream_ = stream;
    CComPtr<IAudioMediaType> format = MakeFloatFormat(stream.channels, static_cast<float>(stream.rate));
    render_.clear();
    // One connection more than there are classes: three APOs need four. With no classes, the
    // single connection is both input and output.
    for (size_t i = 0; i <= classes.size(); ++i)
        render_.push_back(std::make_unique<HostConnection>(format, stream.channels, stream.frames));
    for (size_t i = 0; i < classes.size(); ++i) {
        Apo apo;
        const bool made = Make(classes[i], endpoint, true, stream, *render_[i], *render_[i + 1], apo, error);
        // An APO joins the list once it is locked. If a later class fails, those before it stay
        // there, still locked, until Release.
        if (apo.driver && made) renderApos_.push_back(std::move(apo));
        if (!made) return false;
    }
    return true;
}

bool HostGraph::CreateCapture(const HostApoClass& type, const HostEndpointRef& endpoint, const HostStream& stream,
                              std::string& error) {
    KOR_ASSERT_NOT_IN_PERIOD();
    captureStream_ = stream;
    CComPtr<IAudioMediaType> format = MakeFloatFormat(stream.channels, static_cast<float>(stream.rate));
    capture_.clear();
    for (int i = 0; i < 2; ++i)
        capture_.push_back(std::make_unique<HostConnection>(format, stream.channels, stream.frames));
    auto apo = std::make_unique<Apo>();
    if (!Make(type, endpoint, false, stream, *capture_[0], *capture_[1], *apo, error)) return false;
    // Stored after Make succeeds, so HasCapture is true just for an APO that is locked and ready
    // for Period.
    captureApo_ = std::move(apo);
    return true;
}

kor_rtcounter::Counts HostGraph::Period(APO_BUFFER_FLAGS renderFlags, APO_BUFFER_FLAGS captureFlags) {
    const kor_rtcounter::Counts before = kor_rtcounter::SnapshotModule(moduleBase_);
    if (captureApo_) captureApo_->driver->Period(*capture_[0], *capture_[1], captureStream_.frames, captureFlags);
    // The caller's flags and the frame count enter at the first APO; those after it are driven
    // from their connections alone. The order matters, as APO i reads what APO i - 1 has just
    // written.
    for (size_t i = 0; i < renderApos_.size(); ++i) {
        if (i == 0)
            renderApos_[i].driver->Period(*render_[0], *render_[1], renderStream_.frames, renderFlags);
        else
            renderApos_[i].driver->Period(*render_[i], *render_[i + 1]);
    }
    return kor_rtcounter::SnapshotModule(moduleBase_) - before;
}

std::vector<HostGraph::Latency> HostGraph::Latencies() const {
    std::vector<Latency> result;
    auto add = [&result](const Apo& apo) {
        HNSTIME latency = 0;
        if (FAILED(apo.driver->Apo()->GetLatency(&latency))) latency = 0;
        result.push_back({apo.type->name, latency});
    };
    for (const Apo& apo : renderApos_) add(apo);
    if (captureApo_) add(*captureApo_);
    return result;
}

void HostGraph::Release() {
    KOR_ASSERT_NOT_IN_PERIOD();
    for (Apo& apo : renderApos_) apo.driver->Unlock();
    if (captureApo_) captureApo_->driver->Unlock();
    renderApos_.clear();
    captureApo_.reset();
}
