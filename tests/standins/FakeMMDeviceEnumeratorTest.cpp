/*
 * Checks the fake device enumerator, its devices and their property stores against the behaviour
 * that code using the Windows audio endpoint interfaces depends on. Some tests create the
 * enumerator through COM to see that the fake is what comes back; the others build it directly and
 * drive it. The notification tests use two clients: one counts its calls and can hold them, the
 * other detects any entry after it was unregistered. These tests depend on the order of events
 * between the test thread and the thread that calls the client, which flags and short sleeps
 * arrange.
 */
#include "standins/endpoints/ScopedFakeEndpoints.h"

#include "platform/ScopedCoTaskMem.h"
#include "platform/ScopedPropVariant.h"
#include "tests/support/ScopedMta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The endpoint GUID of the devices below. The expected device ids spell it out as text, so the two
// have to change together.
const GUID kGuid = {0x8ad3e5bd, 0x1b5e, 0x4a44, {0x9a, 0x71, 0x3c, 0x26, 0x55, 0x0c, 0xa1, 0x0b}};

// A notification client that counts its calls; with a gate its calls wait
// until released, after counting.
class CountingClient : public FakeComObject<IMMNotificationClient> {
public:
    static CComPtr<CountingClient> Create() { return MakeFake<CountingClient>(); }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return Count(); }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return Count(); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return Count(); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return Count(); }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return Count(); }

    // Creates a manual-reset event that starts unset, so one Let releases a waiting call and lets
    // later ones through. Call it before registering the client: gate_ is a plain handle that the
    // calling thread reads without a lock.
    void Hold() { gate_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    void Let() { SetEvent(gate_); }
    // calls is raised on entry and finished on exit, so a difference between them means that a
    // call is still running. Both are atomic because calls may come from another thread than the
    // one that reads them.
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};

    ~CountingClient() override {
        if (gate_) CloseHandle(gate_);
    }

private:
    HRESULT Count() {
        // Counted before the wait, so a test can see that a call has arrived while the gate still
        // holds it.
        ++calls;
        if (gate_) WaitForSingleObject(gate_, INFINITE);
        ++finished;
        return S_OK;
    }
    HANDLE gate_ = nullptr;
};

// Every creation on an MTA thread gets the one fake. (An STA thread would get
// Wine's own class, whose first creation in a fresh prefix takes seconds.)
TEST(FakeMMDeviceEnumeratorTest, MtaCreationsShareTheFake) {
    // Declared before the fakes and so destroyed after them: the fakes are taken down while the
    // thread is still in the apartment.
    ScopedMta mta;
    ScopedFakeEndpoints fakes;
    ASSERT_TRUE(fakes.Registered());
    CComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(S_OK, enumerator.CoCreateInstance(CLSID_MMDeviceEnumerator));
    // The cast gives both sides the same interface type, so the addresses can be compared.
    EXPECT_EQ(static_cast<IMMDeviceEnumerator*>(&fakes.Enumerator()), enumerator.p);
    std::thread other([&] {
        // COM is initialised per thread, so the second thread enters the multithreaded apartment
        // itself before it creates anything.
        ScopedMta otherMta;
        CComPtr<IMMDeviceEnumerator> second;
        EXPECT_EQ(S_OK, second.CoCreateInstance(CLSID_MMDeviceEnumerator));
        EXPECT_EQ(enumerator.p, second.p);
    });
    other.join();
    // Counts requests to the factory, not objects: two creations returned one and the same
    // enumerator.
    EXPECT_EQ(2, fakes.EnumeratorFactory().Creations());
    fakes.EnumeratorFactory().SetCreateResult(E_OUTOFMEMORY);
    CComPtr<IMMDeviceEnumerator> failed;
    EXPECT_EQ(E_OUTOFMEMORY, failed.CoCreateInstance(CLSID_MMDeviceEnumerator));
}

TEST(FakeMMDeviceEnumeratorTest, DeviceIdsStateAndStore) {
    ScopedMta mta;
    // Both devices carry the same GUID and differ in flow, which shows in the id prefix:
    // {0.0.0.00000000} for render and {0.0.1.00000000} for capture.
    CComPtr<FakeMMDevice> render = FakeMMDevice::Create(eRender, kGuid);
    CComPtr<FakeMMDevice> capture = FakeMMDevice::Create(eCapture, kGuid, DEVICE_STATE_DISABLED);
    LPWSTR raw = nullptr;
    ASSERT_EQ(S_OK, render->GetId(&raw));
    // GetId hands over memory that the caller must free with CoTaskMemFree; the holder does that
    // even if a later assertion ends the test.
    ScopedCoTaskMem<wchar_t> id(raw);
    EXPECT_STREQ(L"{0.0.0.00000000}.{8ad3e5bd-1b5e-4a44-9a71-3c26550ca10b}", id.get());
    EXPECT_EQ(L"{0.0.1.00000000}.{8ad3e5bd-1b5e-4a44-9a71-3c26550ca10b}", capture->Id());
    capture->SetIdResult(E_OUTOFMEMORY);
    // Starts from a pointer that is not null, to show that a failing GetId clears its output.
    // Activate is checked the same way below.
    raw = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(E_OUTOFMEMORY, capture->GetId(&raw));
    EXPECT_EQ(nullptr, raw);
    DWORD state = 0;
    EXPECT_EQ(S_OK, capture->GetState(&state));
    EXPECT_EQ(static_cast<DWORD>(DEVICE_STATE_DISABLED), state);
    CComPtr<IMMEndpoint> endpoint;
    ASSERT_EQ(S_OK, capture.QueryInterface(&endpoint));
    // Set to the opposite flow first, so a call that returned S_OK without writing the flow would
    // fail the next check.
    EDataFlow flow = eRender;
    EXPECT_EQ(S_OK, endpoint->GetDataFlow(&flow));
    EXPECT_EQ(eCapture, flow);
    void* activated = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, render->Activate(IID_IUnknown, CLSCTX_ALL, nullptr, &activated));
    EXPECT_EQ(nullptr, activated);

    render->Store().AddTypical(L"Speakers", kGuid, true);
    // Makes one value unreadable by its index. Index 1 is the hardware id, as the reads below
    // show: the friendly name and the effects switch still come back and only that key gives
    // E_FAIL.
    render->Store().FailValueAt(1);
    CComPtr<IPropertyStore> store;
    ASSERT_EQ(S_OK, render->OpenPropertyStore(STGM_READ, &store));
    DWORD count = 0;
    EXPECT_EQ(S_OK, store->GetCount(&count));
    EXPECT_EQ(5u, count);
    ScopedPropVariant value;
    EXPECT_EQ(S_OK, store->GetValue(kFakeFriendlyNameKey, value.Receive()));
    EXPECT_EQ(VT_LPWSTR, value.get().vt);
    EXPECT_STREQ(L"Speakers", value.get().pwszVal);
    EXPECT_EQ(E_FAIL, store->GetValue(kFakeHardwareIdKey, value.Receive()));
    EXPECT_EQ(S_OK, store->GetValue(kFakeDisableSysFxKey, value.Receive()));
    // The true given to AddTypical is stored as the number 1.
    EXPECT_EQ(1u, value.get().ulVal);
    // The store was opened with STGM_READ, so writing and committing are refused.
    EXPECT_EQ(STG_E_ACCESSDENIED, store->SetValue(kFakeDisableSysFxKey, value.get()));
    EXPECT_EQ(STG_E_ACCESSDENIED, store->Commit());
}

TEST(FakeMMDeviceEnumeratorTest, RegistrationIsCounted) {
    ScopedMta mta;
    CComPtr<FakeMMDeviceEnumerator> enumerator = FakeMMDeviceEnumerator::Create();
    CComPtr<CountingClient> client = CountingClient::Create();
    EXPECT_EQ(E_POINTER, enumerator->RegisterEndpointNotificationCallback(nullptr));
    EXPECT_EQ(E_POINTER, enumerator->UnregisterEndpointNotificationCallback(nullptr));
    EXPECT_EQ(S_OK, enumerator->UnregisterEndpointNotificationCallback(client));  // unknown
    EXPECT_EQ(S_OK, enumerator->RegisterEndpointNotificationCallback(client));
    EXPECT_EQ(1, enumerator->RegisteredClients());
    enumerator->FireDeviceStateChanged(L"id", DEVICE_STATE_ACTIVE);
    // Checked without any waiting: this way of firing has called the client by the time it
    // returns.
    EXPECT_EQ(1, client->calls.load());
    EXPECT_EQ(S_OK, enumerator->UnregisterEndpointNotificationCallback(client));
    enumerator->FirePropertyValueChanged(L"id", kFakeDisableSysFxKey);
    EXPECT_EQ(1, client->calls.load());
    EXPECT_EQ(0, enumerator->RegisteredClients());
    // Calls refused for a null client are not counted. Of the three unregister calls above, the
    // null one is left out and the one for an unknown client is included, which gives 2.
    EXPECT_EQ(1, enumerator->RegisterCalls());
    EXPECT_EQ(2, enumerator->UnregisterCalls());
}

// As the real service: unregistering waits for a call to that client that
// runs on another thread.
TEST(FakeMMDeviceEnumeratorTest, UnregisterWaitsForARunningCall) {
    ScopedMta mta;
    CComPtr<FakeMMDeviceEnumerator> enumerator = FakeMMDeviceEnumerator::Create();
    CComPtr<CountingClient> client = CountingClient::Create();
    // The gate must exist before the client is registered and can be called.
    client->Hold();
    ASSERT_EQ(S_OK, enumerator->RegisterEndpointNotificationCallback(client));
    // The final false makes the call return without waiting for the client. Waiting would block
    // for good, since the client is released only further down on this same thread.
    enumerator->FireDefaultDeviceChanged(eRender, eConsole, L"id", false);
    while (client->calls.load() == 0) Sleep(1);
    std::atomic<bool> returned{false};
    std::thread unregister([&] {
        enumerator->UnregisterEndpointNotificationCallback(client);
        returned = true;
    });
    // Gives the other thread time to get into Unregister. If that thread is slow to start,
    // returned is still false, so a busy machine cannot make the check fail.
    Sleep(100);
    EXPECT_FALSE(returned.load());
    // Must come before the join: Unregister returns only after the held call ends, so joining
    // first would deadlock.
    client->Let();
    unregister.join();
    // Unregister has returned, so the call must have run to its end and not merely have started.
    EXPECT_EQ(1, client->finished.load());
    enumerator->WaitForFiring();
}

// A client that does not count references and is gone once unregistered, as
// the endpoint watch is: it notes every entry, Release included, that comes
// after Unregister returned. A Release on the calling thread after the call
// is slow, so a fake that releases only after letting Unregister go is caught.
class OwnerHeldClient : public IMMNotificationClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** result) override {
        Enter();
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        Enter();
        // The counts are fixed because the object lives on the test's stack and no Release may
        // delete it.
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // Only a Release on the thread that delivered the call, and only after that call ended, is
        // delayed. The 200 ms give the test time to set unregistered, so a Release that comes too
        // late is counted and does not slip in just before the flag.
        if (callEnded.load() && GetCurrentThreadId() == callThread.load()) Sleep(200);
        Enter();
        return 1;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return Call(); }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return Call(); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return Call(); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return Call(); }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return Call(); }

    // The client and the test share these across threads. entered tells the test that a call is
    // running, callThread and callEnded pick out the Release to delay, and unregistered is set by
    // the test to turn every later entry into a lateEntries count.
    std::atomic<bool> entered{false};
    std::atomic<DWORD> callThread{0};
    std::atomic<bool> callEnded{false};
    std::atomic<bool> unregistered{false};
    std::atomic<int> lateEntries{0};

private:
    void Enter() {
        if (unregistered.load()) ++lateEntries;
    }
    HRESULT Call() {
        Enter();
        // Stored before callEnded, which Release reads first, so once the call has ended Release
        // compares with the real thread and not with the initial 0.
        callThread = GetCurrentThreadId();
        entered = true;
        // Long enough for Unregister to be waiting when the call ends.
        Sleep(100);
        callEnded = true;
        return S_OK;
    }
};

// Once Unregister returns, the client may be destroyed: no method of it runs
// afterwards, not even the Release of the reference a call held.
TEST(FakeMMDeviceEnumeratorTest, NothingReachesTheClientAfterUnregister) {
    ScopedMta mta;
    CComPtr<FakeMMDeviceEnumerator> enumerator = FakeMMDeviceEnumerator::Create();
    OwnerHeldClient client;
    ASSERT_EQ(S_OK, enumerator->RegisterEndpointNotificationCallback(&client));
    enumerator->FireDefaultDeviceChanged(eRender, eConsole, L"id", false);
    while (!client.entered.load()) Sleep(1);
    // The call is in its 100 ms sleep at this point, so Unregister normally finds it running and
    // has to wait for it.
    EXPECT_EQ(S_OK, enumerator->UnregisterEndpointNotificationCallback(&client));
    // Set directly after Unregister returned; from here on any method of the client that runs is
    // an error.
    client.unregistered = true;
    // Lets the firing thread finish before the count is read. Otherwise a delayed Release could
    // still be pending, and the check would pass too early.
    enumerator->WaitForFiring();
    EXPECT_TRUE(client.callEnded.load());
    EXPECT_EQ(0, client.lateEntries.load());
}

TEST(FakeMMDeviceEnumeratorTest, EnumerationByFlowAndState) {
    ScopedMta mta;
    CComPtr<FakeMMDeviceEnumerator> enumerator = FakeMMDeviceEnumerator::Create();
    CComPtr<FakeMMDevice> active = FakeMMDevice::Create(eRender, kGuid);
    // Differs in one field, which is enough for the two devices to have different ids that
    // GetDevice can tell apart.
    GUID other = kGuid;
    other.Data1 = 1;
    CComPtr<FakeMMDevice> unplugged = FakeMMDevice::Create(eRender, other, DEVICE_STATE_UNPLUGGED);
    enumerator->AddDevice(active);
    enumerator->AddDevice(unplugged);
    CComPtr<IMMDeviceCollection> devices;
    ASSERT_EQ(S_OK, enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &devices));
    UINT count = 0;
    EXPECT_EQ(S_OK, devices->GetCount(&count));
    EXPECT_EQ(1u, count);
    // CComPtr expects to be empty when its address is passed as an output; a collection still held
    // would be overwritten and leak. The same goes for the other Release calls in this test.
    devices.Release();
    // Affects only Item, not the count: the collection still reports two devices, Item(0) works
    // and Item(1) fails.
    enumerator->SetItemFailsFrom(eRender, 1);
    ASSERT_EQ(S_OK, enumerator->EnumAudioEndpoints(eRender, DEVICE_STATEMASK_ALL, &devices));
    EXPECT_EQ(S_OK, devices->GetCount(&count));
    EXPECT_EQ(2u, count);
    CComPtr<IMMDevice> device;
    EXPECT_EQ(S_OK, devices->Item(0, &device));
    device.Release();
    EXPECT_EQ(E_INVALIDARG, devices->Item(1, &device));
    devices.Release();
    // A flow without devices gives S_OK and an empty collection, not an error.
    EXPECT_EQ(S_OK, enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATEMASK_ALL, &devices));
    EXPECT_EQ(S_OK, devices->GetCount(&count));
    EXPECT_EQ(0u, count);
    devices.Release();
    enumerator->SetEnumResult(eCapture, E_FAIL);
    EXPECT_EQ(E_FAIL, enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATEMASK_ALL, &devices));

    // Lookup by id ignores the state: the unplugged device is found although an active-only
    // enumeration leaves it out.
    EXPECT_EQ(S_OK, enumerator->GetDevice(unplugged->Id().c_str(), &device));
    EXPECT_EQ(static_cast<IMMDevice*>(unplugged.p), device.p);
    device.Release();
    EXPECT_EQ(E_NOTFOUND, enumerator->GetDevice(L"{0.0.0.00000000}.{none}", &device));
    EXPECT_EQ(E_NOTFOUND, enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device));
    enumerator->SetDefaultDevice(eRender, active);
    // The default was set for the flow without naming a role, and a request for the communications
    // role receives it.
    EXPECT_EQ(S_OK, enumerator->GetDefaultAudioEndpoint(eRender, eCommunications, &device));
    // The log keeps failed requests too, in order: first the capture request that gave E_NOTFOUND,
    // then the render request that succeeded.
    const auto requests = enumerator->DefaultRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(eCapture, requests[0].flow);
    EXPECT_EQ(eCommunications, requests[1].role);
}

}  // namespace
