#pragma once
// Client of the post-processing module in the Skylake-generation Intel audio
// DSP. The constructor runs the whole discovery: it finds the DSP's render
// endpoint by the beginning of its id, walks the endpoint's device topology
// to the DSP's wave filter, activates IKsControl on it, and pin by pin checks
// the post-processing interface version and looks for the module in the
// module list. Once found, the effect tests read the module's parameters with
// kernel-streaming GET requests.
//
// One object is created, used and destroyed by one thread inside one
// effects-list request; it has no lock and starts no thread. The walk
// switches every input or output selector it passes, which changes the
// device for all of its users. Requests are synchronous. The module list is
// a heap block held while one pin is examined; each parameter request has a
// zero-filled 64004-byte heap block of its own. Nothing throws out of the
// constructor or any query; failures are traced.

#include "platform/KorAtlBase.h"

#include <windows.h>
#include <devicetopology.h>
#include <mmdeviceapi.h>

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>

class ZAVAPOIntelDriverInterface_SKL final {
public:
    // *result: S_OK when the module was found (and its event, if any,
    // registered); the failing HRESULT of the enumeration, E_FAIL when no
    // endpoint led to the module, E_OUTOFMEMORY when memory ran out.
    explicit ZAVAPOIntelDriverInterface_SKL(HRESULT* result);
    ~ZAVAPOIntelDriverInterface_SKL();
    ZAVAPOIntelDriverInterface_SKL(const ZAVAPOIntelDriverInterface_SKL&) = delete;
    ZAVAPOIntelDriverInterface_SKL& operator=(const ZAVAPOIntelDriverInterface_SKL&) = delete;

    // Slot 0: unregisters the module event when one was registered.
    virtual void UnregisterEvent();

    // Registers the module event with the handle (32 bits to the driver).
    HRESULT RegisterModuleEvent(uint32_t eventHandle);

    // Reads a parameter into the caller's size bytes; only the value's own
    // bytes are written. *status: the request's HRESULT (E_FAIL when none
    // was made). True when out holds the value.
    bool GetParameter(HRESULT* status, uint32_t parameterId, void* out, uint32_t size);
    // Traces size bytes as lower-case hex.
    static void DumpBuffer(const uint8_t* data, uint32_t size);

    bool HasSpeakerProtection();
    bool HasEqualizer();
    bool HasBassBoost();
    bool HasVirtualSurround();
    bool HasLoudnessEqualizer();
    bool HasSpeakerProtectionEx();

    // "{" + the GUID's fields in lower-case hex, "-" after the first three,
    // no closing brace.
    static std::string FormatGuid(const GUID& guid);
    // Up to 1024 characters of text, narrowed into a new buffer of
    // 2 x length + 1024 bytes; null when it cannot be had.
    static std::unique_ptr<char[]> WideToNarrowAlloc(const wchar_t* text);

private:
    using PinSet = std::set<uint32_t>;

    HRESULT ActivateIKsControls();
    // S_OK: the module was found (and registered); E_FAIL: found, but the
    // event registration failed; S_FALSE: this endpoint is given up.
    HRESULT ExamineEndpoint(IMMDeviceEnumerator* enumerator, IConnector* first, CComPtr<IPart>& lastPart,
                            PinSet& candidatePins);
    // S_OK: the module is on one of the pins; S_FALSE: on none.
    HRESULT FindModuleOnPins(const PinSet& candidatePins);
    // Reads the module list of the node; S_OK when it holds the module.
    HRESULT SearchModuleList();
    HRESULT WalkPartsToConnector(IPart* start, CComPtr<IPart>& lastPart, CComPtr<IConnector>& currentConnector,
                                 IMMDeviceEnumerator* enumerator, bool& pinReadFailed, PinSet& candidatePins,
                                 unsigned depth = 0);
    // One post-processing request on the wave filter's control.
    HRESULT Request(ULONG id, ULONG flags, ULONG headerBytes, uint32_t parameterId, void* data, ULONG dataBytes,
                    ULONG* bytesReturned);
    // Traces the text stream's line and empties it.
    void TraceStreamLine(int line);
    bool TestWord(uint32_t parameterId, uint32_t size, uint32_t offset);

    CComPtr<IUnknown> spare_;
    CComPtr<IKsControl> control_;
    GUID moduleGuid_;
    const wchar_t* endpointIdPrefix_;
    uint8_t apiInfo_[5] = {};
    uint32_t apiInfoRead_ = 0;
    uint32_t nodeId_ = 0;
    HANDLE eventHandle_ = nullptr;
    bool eventRegistered_ = false;
    std::string moduleName_;
    std::string moduleVersion_;
    uint32_t moduleType_ = 0;
    std::stringstream stream_;
    bool simulate_ = false;
};
