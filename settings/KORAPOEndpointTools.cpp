/*
 * Lists the machine's audio endpoints and relays changes in them to listeners. Listing walks both
 * data flows and loads a KORAPOEndpointInfo for each active device. For watching, service
 * callbacks signal one of two events, and the thread that Start launches wakes in Run and calls
 * NotifyListeners. The events must exist before registration and outlive the thread, so Start
 * creates them first and the destructor closes them after Stop.
 */
#include "settings/KORAPOEndpointTools.h"

#include "platform/IPolicyConfig.h"
#include "platform/KorRealtime.h"
#include "platform/ScopedCriticalSection.h"
#include "settings/DebugTrace.h"

#include <exception>

namespace {

CComPtr<IMMDeviceEnumerator> CreateDeviceEnumerator() {
    CComPtr<IMMDeviceEnumerator> enumerator;
    // Callers test the returned pointer alone, so a failure must leave it null.
    if (FAILED(enumerator.CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL))) enumerator.Release();
    return enumerator;
}

// Brackets a callback of the service with CoInitialize, as the callbacks may
// come on threads without COM.
class CallbackComScope {
public:
    CallbackComScope() : result_(CoInitialize(nullptr)) {}
    ~CallbackComScope() {
        // S_FALSE means COM was already initialised on this thread, yet it still needs a matching
        // CoUninitialize. A failure such as RPC_E_CHANGED_MODE took no count, so uninitialising
        // then would undo someone else's call.
        if (result_ == S_OK || result_ == S_FALSE) CoUninitialize();
    }
    CallbackComScope(const CallbackComScope&) = delete;
    CallbackComScope& operator=(const CallbackComScope&) = delete;

private:
    HRESULT result_;
};

}  // namespace

void EnumerateEndpoints(std::vector<EndpointListEntry>& out) {
    out.clear();
    CComPtr<IMMDeviceEnumerator> enumerator = CreateDeviceEnumerator();
    if (!enumerator) return;
    for (EDataFlow flow : {eRender, eCapture}) {
        CComPtr<IMMDeviceCollection> devices;
        if (FAILED(enumerator->EnumAudioEndpoints(flow, DEVICE_STATEMASK_ALL, &devices)) || !devices) continue;
        UINT count = 0;
        if (FAILED(devices->GetCount(&count))) continue;
        out.reserve(out.size() + count);
        for (UINT index = 0; index < count; ++index) {
            CComPtr<IMMDevice> device;
            DWORD state = 0;
            if (FAILED(devices->Item(index, &device)) || !device || FAILED(device->GetState(&state))) break;
            out.push_back({device, flow == eRender, state == DEVICE_STATE_ACTIVE});
        }
    }
}

KORAPOEndpointTools::KORAPOEndpointTools() { InitializeCriticalSection(&listenerLock_); }

KORAPOEndpointTools::~KORAPOEndpointTools() {
    // Comes first because the delivery thread waits on the events and takes the lock, and the
    // callbacks set the events.
    Stop();
    changeEvent_.reset();
    propertyEvent_.reset();
    DeleteCriticalSection(&listenerLock_);
}

HRESULT STDMETHODCALLTYPE KORAPOEndpointTools::QueryInterface(REFIID iid, void** result) {
    if (!result) return E_NOINTERFACE;
    // Both ids get the same pointer. No reference is added, as the owner alone decides the
    // object's lifetime.
    if (iid == __uuidof(IMMNotificationClient) || iid == __uuidof(IUnknown)) {
        *result = static_cast<IMMNotificationClient*>(this);
        return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE KORAPOEndpointTools::AddRef() { return 2; }

ULONG STDMETHODCALLTYPE KORAPOEndpointTools::Release() { return 1; }

HRESULT STDMETHODCALLTYPE KORAPOEndpointTools::OnDeviceStateChanged(LPCWSTR, DWORD newState) {
    CallbackComScope com;
    uint32_t code = kEndpointNothingPending;
    switch (newState) {
    case DEVICE_STATE_ACTIVE:
        code = kEndpointDeviceActive;
        break;
    case DEVICE_STATE_DISABLED:
    case DEVICE_STATE_NOTPRESENT:
    case DEVICE_STATE_UNPLUGGED:
        code = kEndpointDeviceLost;
        break;
    default:
        // An unknown state leaves the pending code and the event untouched.
        return S_OK;
    }
    // The code must be stored before the event is set, or the woken thread could read the previous
    // one. If unplugged and active arrive before it wakes, only kEndpointDeviceActive is
    // delivered.
    pendingCode_.exchange(code);
    SetEvent(changeEvent_.get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE KORAPOEndpointTools::OnDeviceAdded(LPCWSTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE KORAPOEndpointTools::OnDeviceRemoved(LPCWSTR) { return S_OK; }

// Windows reports a default change per role, so one switch can signal several times; the
// auto-reset event merges signals that are not yet taken.
HRESULT STDMETHODCALLTYPE KORAPOEndpointTools::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) {
    pendingCode_.exchange(kEndpointDefaultChanged);
    SetEvent(changeEvent_.get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE KORAPOEndpointTools::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) {
    // Any device counts: the listeners look their own endpoint up again.
    if (key.pid == PKEY_AudioEndpoint_Disable_SysFx.pid && key.fmtid == PKEY_AudioEndpoint_Disable_SysFx.fmtid) {
        // pendingCode_ is left alone, so this change cannot overwrite a device code still waiting
        // for delivery.
        SetEvent(propertyEvent_.get());
    }
    return S_OK;
}

bool KORAPOEndpointTools::GetEndpoints(std::vector<KORAPOEndpointInfo>& out) {
    KOR_ASSERT_NOT_IN_PERIOD();
    out.clear();
    std::vector<EndpointListEntry> list;
    EnumerateEndpoints(list);
    for (const EndpointListEntry& entry : list) {
        if (!entry.active) continue;
        KORAPOEndpointInfo info;
        info.Reset();
        info.device = entry.device;
        info.isRender = entry.isRender;
        // The copy stored in out has no cached subsysId, so GetPresetsFilePath on it searches the
        // property store again.
        if (info.Load()) out.push_back(info);
    }
    return !out.empty();
}

bool KORAPOEndpointTools::SetDefaultEndpoint(const KORAPOEndpointInfo& info) {
    KOR_ASSERT_NOT_IN_PERIOD();
    CComPtr<IPolicyConfig> policy;
    if (FAILED(policy.CoCreateInstance(kPolicyConfigClsid, nullptr, CLSCTX_ALL))) return false;
    return SUCCEEDED(policy->SetDefaultEndpoint(info.deviceId.c_str(), eConsole));
}

bool KORAPOEndpointTools::GetDefaultEndpoint(KORAPOEndpointInfo& out) {
    KOR_ASSERT_NOT_IN_PERIOD();
    CComPtr<IMMDeviceEnumerator> enumerator = CreateDeviceEnumerator();
    if (!enumerator) return false;
    CComPtr<IMMDevice> device;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device)) || !device) return false;
    return out.Attach(device, true);
}

void KORAPOEndpointTools::AddListener(IKORAPOEndpointNotify* listener) {
    KOR_ASSERT_NOT_IN_PERIOD();
    bool restart = false;
    {
        ScopedCriticalSection guard(listenerLock_);
        restart = !listeners_.empty();
    }
    // Not under the lock: Stop joins the delivery thread, which may be
    // waiting for it.
    if (restart) Start();
    ScopedCriticalSection guard(listenerLock_);
    // Adding the same listener twice keeps one entry, and a disabled one is enabled again.
    listeners_[listener] = true;
}

void KORAPOEndpointTools::RemoveListener(IKORAPOEndpointNotify* listener) {
    KOR_ASSERT_NOT_IN_PERIOD();
    // Taking the lock waits for a delivery round in progress.
    ScopedCriticalSection guard(listenerLock_);
    // Clearing the flag instead of erasing keeps the loop in NotifyListeners valid when a listener
    // removes itself during a call. An unknown listener gains a disabled entry, which makes the
    // next AddListener restart delivery.
    listeners_[listener] = false;
}

bool KORAPOEndpointTools::Start() {
    KOR_ASSERT_NOT_IN_PERIOD();
    // Ends an earlier thread and registration, so a restart does not register twice. The result is
    // ignored, as on a new object there is nothing to unregister.
    Stop();
    // Created once and kept across restarts. Auto-reset means one signal releases one wait.
    if (!changeEvent_) changeEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!propertyEvent_) propertyEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!changeEvent_ || !propertyEvent_) return false;
    {
        CComPtr<IMMDeviceEnumerator> enumerator = CreateDeviceEnumerator();
        if (!enumerator || FAILED(enumerator->RegisterEndpointNotificationCallback(this))) return false;
    }
    // A callback may arrive before the thread runs; its event stays signalled until Run first
    // waits.
    return notifyThread_.Start(this);
}

bool KORAPOEndpointTools::Stop() {
    KOR_ASSERT_NOT_IN_PERIOD();
    notifyThread_.Stop(KORThreadBasic::kDefaultStopTimeoutMs);
    CComPtr<IMMDeviceEnumerator> enumerator = CreateDeviceEnumerator();
    return enumerator && SUCCEEDED(enumerator->UnregisterEndpointNotificationCallback(this));
}

void KORAPOEndpointTools::NotifyListeners(EndpointEventCode code) {
    // Recursive: a listener may remove itself (or another) from its call.
    ScopedCriticalSection guard(listenerLock_);
    for (const auto& entry : listeners_) {
        // The flag is read when the loop reaches the entry, so a listener disabled earlier in the
        // same round is skipped. Null listeners are skipped too.
        if (entry.first && entry.second) entry.first->OnEndpointNotify(code);
    }
}

bool KORAPOEndpointTools::Run(KORThreadBasic*, HANDLE stopEvent) {
    try {
        // When several are signalled the wait reports the lowest index, so a stop request wins
        // over pending changes.
        const HANDLE events[] = {stopEvent, changeEvent_.get(), propertyEvent_.get()};
        for (;;) {
            switch (WaitForMultipleObjects(3, events, FALSE, INFINITE)) {
            case WAIT_OBJECT_0:
                return true;
            case WAIT_OBJECT_0 + 1: {
                const uint32_t code = pendingCode_.load();
                // Codes below kEndpointNothingPending are real events; that value itself marks
                // that none was stored.
                if (code < kEndpointNothingPending) NotifyListeners(static_cast<EndpointEventCode>(code));
                break;
            }
            case WAIT_OBJECT_0 + 2:
                NotifyListeners(kEndpointSysFxChanged);
                break;
            default:
                DebugTrace(KOR_TRACE_SITE("KORAPOEndpointTools::Run"), "waiting failed (%lu); delivery ends",
                           GetLastError());
                return false;
            }
        }
    } catch (const std::exception& e) {
        DebugTrace(KOR_TRACE_SITE("KORAPOEndpointTools::Run"), "delivery ends: %s", e.what());
    } catch (...) {
        DebugTrace(KOR_TRACE_SITE("KORAPOEndpointTools::Run"), "delivery ends");
    }
    return false;
}
