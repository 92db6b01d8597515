/*
 * Keeps device lists, defaults and preset failures per flow, and delivers notifications to
 * registered clients from threads of its own. A Fire... method packs its arguments into a call,
 * Fire starts a thread for it, and CallClients runs it on one client after another. running_ names
 * the calls in progress; Unregister waits on callEnded_ until none is left for its client on
 * another thread. One lock guards the shared state but is never held during a client's callback.
 * Device locks are taken inside it, when State or Id is asked.
 */
#include "standins/endpoints/FakeMMDeviceEnumerator.h"

#include "standins/endpoints/FakeMMDeviceCollection.h"

#include <objbase.h>

#include <algorithm>

// What a firing thread needs, owned by that thread once it has started. The reference keeps the
// enumerator alive until the calls are done.
struct FakeMMDeviceEnumerator::FiringJob {
    CComPtr<FakeMMDeviceEnumerator> enumerator;
    ClientCall call;
};

CComPtr<FakeMMDeviceEnumerator> FakeMMDeviceEnumerator::Create() { return MakeFake<FakeMMDeviceEnumerator>(); }

FakeMMDeviceEnumerator::~FakeMMDeviceEnumerator() {
    // A firing thread holds a reference, so none runs here but perhaps the
    // one releasing the last reference.
    for (HANDLE thread : firing_) CloseHandle(thread);
}

// Every flow but eCapture maps to slot 0, eAll included, so callers that must tell eAll apart
// check it themselves.
int FakeMMDeviceEnumerator::FlowIndex(EDataFlow flow) { return flow == eCapture ? 1 : 0; }

void FakeMMDeviceEnumerator::AddDevice(const CComPtr<FakeMMDevice>& device) {
    std::lock_guard<std::mutex> guard(lock_);
    flows_[FlowIndex(device->Flow())].devices.push_back(device);
}

void FakeMMDeviceEnumerator::AddUnlistedDevice(const CComPtr<FakeMMDevice>& device) {
    std::lock_guard<std::mutex> guard(lock_);
    unlisted_.push_back(device);
}

// Drops the default devices as well, but leaves the preset results, the recorded requests and the
// registered clients as they are.
void FakeMMDeviceEnumerator::RemoveAllDevices() {
    std::lock_guard<std::mutex> guard(lock_);
    for (FlowSetup& flow : flows_) {
        flow.devices.clear();
        flow.defaultDevice.Release();
    }
    unlisted_.clear();
}

void FakeMMDeviceEnumerator::SetEnumResult(EDataFlow flow, HRESULT result) {
    std::lock_guard<std::mutex> guard(lock_);
    flows_[FlowIndex(flow)].enumResult = result;
}

void FakeMMDeviceEnumerator::SetCountResult(EDataFlow flow, HRESULT result) {
    std::lock_guard<std::mutex> guard(lock_);
    flows_[FlowIndex(flow)].countResult = result;
}

void FakeMMDeviceEnumerator::SetItemFailsFrom(EDataFlow flow, UINT index) {
    std::lock_guard<std::mutex> guard(lock_);
    flows_[FlowIndex(flow)].itemFailsFrom = index;
}

// The device need not be in the flow's list, and its state is not looked at when it is handed out.
void FakeMMDeviceEnumerator::SetDefaultDevice(EDataFlow flow, const CComPtr<FakeMMDevice>& device) {
    std::lock_guard<std::mutex> guard(lock_);
    flows_[FlowIndex(flow)].defaultDevice = device;
}

std::vector<FakeMMDeviceEnumerator::DefaultRequest> FakeMMDeviceEnumerator::DefaultRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return defaultRequests_;
}

std::vector<FakeMMDeviceEnumerator::EnumRequest> FakeMMDeviceEnumerator::EnumRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return enumRequests_;
}

int FakeMMDeviceEnumerator::RegisteredClients() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(clients_.size());
}

int FakeMMDeviceEnumerator::RegisterCalls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return registerCalls_;
}

int FakeMMDeviceEnumerator::UnregisterCalls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return unregisterCalls_;
}

// The id is captured by value, because without waiting the thread may use it after the caller's
// string is gone.
void FakeMMDeviceEnumerator::FireDeviceStateChanged(const std::wstring& id, DWORD state, bool wait) {
    Fire([id, state](IMMNotificationClient* client) { client->OnDeviceStateChanged(id.c_str(), state); }, wait);
}

void FakeMMDeviceEnumerator::FireDefaultDeviceChanged(EDataFlow flow, ERole role, const std::wstring& id, bool wait) {
    Fire([flow, role, id](IMMNotificationClient* client) { client->OnDefaultDeviceChanged(flow, role, id.c_str()); },
         wait);
}

void FakeMMDeviceEnumerator::FirePropertyValueChanged(const std::wstring& id, const PROPERTYKEY& key, bool wait) {
    Fire([id, key](IMMNotificationClient* client) { client->OnPropertyValueChanged(id.c_str(), key); }, wait);
}

// Takes the handles out under the lock and waits without it, since the firing threads need that
// lock to finish. Swapping also leaves each handle with one owner, so it is closed once.
void FakeMMDeviceEnumerator::WaitForFiring() {
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> guard(lock_);
        threads.swap(firing_);
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

// With wait set, the caller blocks until the clients have returned, so it must not hold a lock
// that a callback takes. Without it, the handle stays in firing_ until WaitForFiring or the
// destructor closes it.
void FakeMMDeviceEnumerator::Fire(ClientCall call, bool wait) {
    auto* job = new FiringJob{CComPtr<FakeMMDeviceEnumerator>(this), std::move(call)};
    HANDLE thread = CreateThread(nullptr, 0, FiringThread, job, 0, nullptr);
    // No thread took over the job, so it is freed here and no client is called.
    if (!thread) {
        delete job;
        return;
    }
    if (wait) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    firing_.push_back(thread);
}

DWORD WINAPI FakeMMDeviceEnumerator::FiringThread(void* raw) {
    auto* job = static_cast<FiringJob*>(raw);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    job->enumerator->CallClients(job->call);
    // Deleting the job may release the last reference to the enumerator, so it comes before COM is
    // shut down on this thread.
    delete job;
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

// Call with lock_ held. It compares addresses only, so a pointer to a client that is already gone
// may be passed.
bool FakeMMDeviceEnumerator::IsRegisteredLocked(IMMNotificationClient* client) const {
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

void FakeMMDeviceEnumerator::CallClients(const ClientCall& call) {
    // Raw pointers, not references: the snapshot must not keep an unregistered client alive. None
    // is used before the check below finds it still registered.
    std::vector<IMMNotificationClient*> snapshot;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& client : clients_) snapshot.push_back(client.p);
    }
    const DWORD self = GetCurrentThreadId();
    for (IMMNotificationClient* client : snapshot) {
        CComPtr<IMMNotificationClient> held;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Unregistered since the snapshot: no more calls.
            if (!IsRegisteredLocked(client)) continue;
            // The reference and the running_ entry are taken under the same lock as the check. An
            // Unregister coming in now therefore sees the call and waits for it.
            held = client;
            running_.push_back({client, self});
        }
        // Made without the lock, so that the client can call back into the enumerator, even to
        // unregister itself.
        call(held);
        // Let go of the client before the call counts as ended: once
        // Unregister returns, the client may already be gone.
        held.Release();
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The thread id is part of the match because two firings may be calling the same
            // client at once; each removes its own entry.
            auto it = std::find_if(running_.begin(), running_.end(), [&](const RunningCall& running) {
                return running.client == client && running.threadId == self;
            });
            if (it != running_.end()) running_.erase(it);
        }
        callEnded_.notify_all();
    }
}

HRESULT STDMETHODCALLTYPE FakeMMDeviceEnumerator::EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                                     IMMDeviceCollection** devices) {
    if (!devices) return E_POINTER;
    *devices = nullptr;
    // A mask bit outside the four device states is refused, so 0x10 fails, while a mask of 0
    // passes and lists nothing. Refused calls are not recorded in enumRequests_.
    if ((flow != eRender && flow != eCapture && flow != eAll) || (stateMask & ~DEVICE_STATEMASK_ALL) != 0) {
        return E_INVALIDARG;
    }
    std::vector<CComPtr<IMMDevice>> listed;
    HRESULT countResult = S_OK;
    UINT itemFailsFrom = ~0u;
    {
        std::lock_guard<std::mutex> guard(lock_);
        enumRequests_.push_back({flow, stateMask});
        // For eAll this is the render slot, so render's preset results apply and capture's are not
        // consulted.
        const FlowSetup& setup = flows_[FlowIndex(flow)];
        if (FAILED(setup.enumResult)) return setup.enumResult;
        countResult = setup.countResult;
        itemFailsFrom = setup.itemFailsFrom;
        // With eAll, render devices come before capture devices, each in the order they were
        // added.
        for (int index = 0; index < 2; ++index) {
            if (flow != eAll && index != FlowIndex(flow)) continue;
            for (const auto& device : flows_[index].devices) {
                if (device->State() & stateMask) listed.emplace_back(device.p);
            }
        }
    }
    *devices = FakeMMDeviceCollection::Create(std::move(listed), countResult, itemFailsFrom).Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeMMDeviceEnumerator::GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                                          IMMDevice** device) {
    if (!device) return E_POINTER;
    *device = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the flow is checked, so a request with an invalid flow is listed too.
    defaultRequests_.push_back({flow, role});
    if (flow != eRender && flow != eCapture) return E_INVALIDARG;
    const CComPtr<FakeMMDevice>& found = flows_[FlowIndex(flow)].defaultDevice;
    if (!found) return E_NOTFOUND;
    *device = found.p;
    (*device)->AddRef();
    return S_OK;
}

// Matches the whole id, case included, and ignores the device's state, so an unplugged device is
// found as well.
HRESULT STDMETHODCALLTYPE FakeMMDeviceEnumerator::GetDevice(LPCWSTR id, IMMDevice** device) {
    if (!id || !device) return E_POINTER;
    *device = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    for (const FlowSetup& flow : flows_) {
        for (const auto& candidate : flow.devices) {
            if (candidate->Id() == id) {
                *device = candidate.p;
                (*device)->AddRef();
                return S_OK;
            }
        }
    }
    for (const auto& candidate : unlisted_) {
        if (candidate->Id() == id) {
            *device = candidate.p;
            (*device)->AddRef();
            return S_OK;
        }
    }
    return E_NOTFOUND;
}

HRESULT STDMETHODCALLTYPE FakeMMDeviceEnumerator::RegisterEndpointNotificationCallback(IMMNotificationClient* client) {
    if (!client) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    ++registerCalls_;
    // Duplicates are kept: a client registered twice is called twice per firing and needs two
    // Unregister calls to be removed.
    clients_.emplace_back(client);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
FakeMMDeviceEnumerator::UnregisterEndpointNotificationCallback(IMMNotificationClient* client) {
    if (!client) return E_POINTER;
    // Declared outside the locked block so that the reference is released after the lock. If it is
    // the last one, the client's destructor runs without the lock held.
    CComPtr<IMMNotificationClient> removed;
    {
        std::unique_lock<std::mutex> guard(lock_);
        ++unregisterCalls_;
        auto it = std::find(clients_.begin(), clients_.end(), client);
        if (it == clients_.end()) return S_OK;
        removed = *it;
        clients_.erase(it);
        // A call on this very thread (a client unregistering from inside its
        // callback) cannot be waited for.
        const DWORD self = GetCurrentThreadId();
        // Waiting releases the lock, which CallClients needs to take its entry out of running_.
        // The client is already out of clients_, so no new call to it can begin meanwhile, unless
        // it is registered again.
        callEnded_.wait(guard, [&] {
            return std::none_of(running_.begin(), running_.end(), [&](const RunningCall& running) {
                return running.client == client && running.threadId != self;
            });
        });
    }
    return S_OK;
}
