/*
 * Checks endpoint listing, default endpoint lookup and change, and the delivery of device
 * notifications, all against fake audio COM objects. A test adds fake endpoints or fires events at
 * the fake enumerator, then looks at what KORAPOEndpointTools returned or what RecordingListener
 * recorded. Listeners are called on a separate delivery thread, so tests wait for a number of
 * calls before they read the codes. On a new object a listener has to be removed once before it is
 * added, otherwise that first add starts no delivery.
 */
#include "settings/KORAPOEndpointTools.h"

#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "standins/endpoints/EndpointRegistryFixture.h"
#include "tests/support/ScopedMta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Upper bound for one wait, not a delay: a wait ends as soon as its count is reached, and fails
// only after the full ten seconds.
constexpr auto kDeliveryWait = std::chrono::seconds(10);

// Records each call with its thread. HoldCalls makes each call wait, after it
// was recorded, until ReleaseCalls: the delivery thread is then held inside.
class RecordingListener : public IKORAPOEndpointNotify {
public:
    void OnEndpointNotify(EndpointEventCode code) override {
        {
            // The inner block frees the lock before the gate wait below. Were it still held there,
            // Codes and WaitForCalls would block for as long as the call is held.
            std::lock_guard<std::mutex> guard(lock_);
            codes_.push_back(code);
            threads_.push_back(GetCurrentThreadId());
        }
        changed_.notify_all();
        // There is no timeout, so a test that used HoldCalls has to reach ReleaseCalls or the
        // delivery thread stays here.
        if (gate_) WaitForSingleObject(gate_.get(), INFINITE);
        // The number is drawn after the gate, so it marks the end of the call, while codes_ marks
        // its start.
        exits_.push_back(++sequence_);
    }
    std::vector<EndpointEventCode> Codes() const {
        std::lock_guard<std::mutex> guard(lock_);
        return codes_;
    }
    std::vector<DWORD> Threads() const {
        std::lock_guard<std::mutex> guard(lock_);
        return threads_;
    }
    // True once at least count calls were recorded since construction, not since the last wait.
    // The predicate is tested before sleeping, so a call that came earlier is not missed. A true
    // result says that the call has begun, not that it has returned.
    bool WaitForCalls(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kDeliveryWait, [&] { return codes_.size() >= count; });
    }
    // Manual-reset and initially unset: one ReleaseCalls lets the held call and later ones pass.
    // Call it before the listener is added, because the delivery thread reads gate_ without the
    // lock.
    void HoldCalls() { gate_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }
    void ReleaseCalls() { SetEvent(gate_.get()); }

    // Static so that a test thread can draw from the same counter as the listener; the larger of
    // two numbers belongs to the later event.
    static std::atomic<int> sequence_;
    std::vector<int> exits_;  // written on the delivery thread only

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<EndpointEventCode> codes_;
    std::vector<DWORD> threads_;
    // Null until HoldCalls; calls then return without waiting.
    ScopedHandle gate_;
};

std::atomic<int> RecordingListener::sequence_{0};

class EndpointToolsTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs against
    // the real audio service because the fakes were not registered.
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        ASSERT_TRUE(fakes_.Registered());
    }
    FakeMMDeviceEnumerator& Enumerator() { return fakes_.Enumerator(); }
    // An endpoint with registry keys that load.
    CComPtr<FakeMMDevice> AddEndpoint(EDataFlow flow, DWORD state = DEVICE_STATE_ACTIVE) {
        // Kept in the order of creation, so an index into registry_ matches the order in which
        // endpoints were added.
        registry_.push_back(std::make_unique<EndpointRegistryFixture>(flow == eRender));
        // EXPECT rather than ASSERT, since ASSERT returns without a value and would not compile in
        // a function that returns a pointer.
        EXPECT_TRUE(registry_.back()->Ok());
        return fakes_.AddDevice(flow, registry_.back()->Guid(), state);
    }
    // Starts delivery to listener the way the manager does: remove, then add.
    void Listen(KORAPOEndpointTools& tools, RecordingListener& listener) {
        // Removing a listener that was never added is what lets the next add start registration;
        // StartRule pins this down.
        tools.RemoveListener(&listener);
        tools.AddListener(&listener);
        ASSERT_EQ(1, Enumerator().RegisteredClients());
    }

    // Members are built from top to bottom and destroyed in reverse, so the fakes are registered
    // and taken down while mta_ exists.
    ScopedMta mta_;
    ScopedFakeEndpoints fakes_;
    std::vector<std::unique_ptr<EndpointRegistryFixture>> registry_;
};

// Five endpoints go in, mixed by flow, and three come out: the disabled one and the one without
// keys are dropped, and the microphone moves behind the second render endpoint although it was
// added earlier.
TEST_F(EndpointToolsTest, ActiveRenderEndpointsThenCapture) {
    CComPtr<FakeMMDevice> first = AddEndpoint(eRender);
    AddEndpoint(eRender, DEVICE_STATE_DISABLED);
    // Active, but its keys do not exist: its information does not load.
    registry_.push_back(std::make_unique<EndpointRegistryFixture>(true, false));
    fakes_.AddDevice(eRender, registry_.back()->Guid());
    CComPtr<FakeMMDevice> microphone = AddEndpoint(eCapture);
    CComPtr<FakeMMDevice> second = AddEndpoint(eRender);

    KORAPOEndpointTools tools;
    std::vector<KORAPOEndpointInfo> endpoints;
    ASSERT_TRUE(tools.GetEndpoints(endpoints));
    ASSERT_EQ(3u, endpoints.size());
    EXPECT_EQ(first->Id(), endpoints[0].deviceId);
    EXPECT_EQ(second->Id(), endpoints[1].deviceId);
    EXPECT_EQ(microphone->Id(), endpoints[2].deviceId);
    EXPECT_TRUE(endpoints[0].isRender);
    EXPECT_TRUE(endpoints[1].isRender);
    EXPECT_FALSE(endpoints[2].isRender);
    // The microphone has index 3, because the fixtures were stored as first 0, disabled 1, the one
    // without keys 2, microphone 3, second 4.
    EXPECT_EQ(registry_[3]->GuidText(), endpoints[2].endpointGuid.text);

    const auto requests = Enumerator().EnumRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(eRender, requests[0].flow);
    EXPECT_EQ(eCapture, requests[1].flow);
    // Devices in all states are requested, so leaving out the disabled one is the work of the
    // tools and not of the enumerator.
    EXPECT_EQ(static_cast<DWORD>(DEVICE_STATEMASK_ALL), requests[0].stateMask);
}

TEST_F(EndpointToolsTest, NoActiveEndpointGivesFalse) {
    AddEndpoint(eRender, DEVICE_STATE_UNPLUGGED);
    AddEndpoint(eCapture, DEVICE_STATE_NOTPRESENT);
    KORAPOEndpointTools tools;
    // Starts with one stale entry to show that a false result also empties the vector.
    std::vector<KORAPOEndpointInfo> endpoints(1);
    EXPECT_FALSE(tools.GetEndpoints(endpoints));
    EXPECT_TRUE(endpoints.empty());
}

// Render and capture are enumerated apart: whatever goes wrong for render, the single capture
// endpoint is still listed last.
TEST_F(EndpointToolsTest, EnumerationFailuresEndOnlyTheirFlow) {
    struct Case {
        const char* name;
        HRESULT renderEnum;
        HRESULT renderCount;
        // Index of the first Item call that fails; ~0u lies beyond the list, so no call fails.
        UINT renderItemFailsFrom;
        // A failing GetState ends the render list instead of skipping one entry: only renders[0]
        // is listed, although renders[2] is fine.
        bool secondStateFails;
        size_t render;  // render entries listed
    };
    const Case cases[] = {
        {"all well", S_OK, S_OK, ~0u, false, 3},
        {"render enumeration fails", E_FAIL, S_OK, ~0u, false, 0},
        {"render count fails", S_OK, E_OUTOFMEMORY, ~0u, false, 0},
        {"render Item fails from 1", S_OK, S_OK, 1, false, 1},
        {"second GetState fails", S_OK, S_OK, ~0u, true, 1},
    };
    // The middle one is disabled. EnumerateEndpoints still lists it, with active false; only
    // GetEndpoints filters by state.
    CComPtr<FakeMMDevice> renders[] = {AddEndpoint(eRender), AddEndpoint(eRender, DEVICE_STATE_DISABLED),
                                       AddEndpoint(eRender)};
    AddEndpoint(eCapture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets all four results again, so a failure from the case before does not carry
        // over.
        Enumerator().SetEnumResult(eRender, c.renderEnum);
        Enumerator().SetCountResult(eRender, c.renderCount);
        Enumerator().SetItemFailsFrom(eRender, c.renderItemFailsFrom);
        renders[1]->SetStateResult(c.secondStateFails ? E_FAIL : S_OK);
        std::vector<EndpointListEntry> list;
        EnumerateEndpoints(list);
        // The extra one is the capture endpoint: when Item fails from index 1, one render entry
        // plus one capture entry gives 2.
        ASSERT_EQ(c.render + 1, list.size());
        for (size_t i = 0; i < c.render; ++i) {
            EXPECT_TRUE(list[i].isRender);
            EXPECT_EQ(static_cast<IMMDevice*>(renders[i].p), list[i].device.p);
            EXPECT_EQ(i != 1, list[i].active);
        }
        EXPECT_FALSE(list.back().isRender);
        EXPECT_TRUE(list.back().active);
    }
}

// The failure is set on the class factory, so no enumerator can be created. Listing, default
// lookup and Start all report this by their results, and the list's two old entries are cleared.
TEST_F(EndpointToolsTest, NoEnumeratorGivesNothing) {
    AddEndpoint(eRender);
    fakes_.EnumeratorFactory().SetCreateResult(REGDB_E_CLASSNOTREG);
    std::vector<EndpointListEntry> list(2);
    EnumerateEndpoints(list);
    EXPECT_TRUE(list.empty());
    KORAPOEndpointTools tools;
    std::vector<KORAPOEndpointInfo> endpoints;
    EXPECT_FALSE(tools.GetEndpoints(endpoints));
    KORAPOEndpointInfo info;
    EXPECT_FALSE(tools.GetDefaultEndpoint(info));
    EXPECT_FALSE(tools.Start());
}

TEST_F(EndpointToolsTest, DefaultEndpointIsTheMultimediaRenderOne) {
    CComPtr<FakeMMDevice> speakers = AddEndpoint(eRender);
    KORAPOEndpointTools tools;
    KORAPOEndpointInfo info;
    EXPECT_FALSE(tools.GetDefaultEndpoint(info));  // none set: E_NOTFOUND

    Enumerator().SetDefaultDevice(eRender, speakers);
    ASSERT_TRUE(tools.GetDefaultEndpoint(info));
    EXPECT_EQ(speakers->Id(), info.deviceId);
    EXPECT_TRUE(info.isRender);
    const auto requests = Enumerator().DefaultRequests();
    // Two requests for two calls: the first, which found no default, was not remembered, so a
    // default set later is seen.
    ASSERT_EQ(2u, requests.size());
    for (const auto& request : requests) {
        EXPECT_EQ(eRender, request.flow);
        EXPECT_EQ(eMultimedia, request.role);
    }
}

TEST_F(EndpointToolsTest, SetDefaultEndpointGoesThroughThePolicyObject) {
    KORAPOEndpointInfo info;
    info.deviceId = L"{0.0.0.00000000}.{abc}";
    KORAPOEndpointTools tools;
    EXPECT_TRUE(tools.SetDefaultEndpoint(info));
    // The refusal comes from the policy object itself, so the call is recorded and the total below
    // is 2, not 1.
    fakes_.PolicyConfig()->SetResult(E_ACCESSDENIED);
    EXPECT_FALSE(tools.SetDefaultEndpoint(info));
    const auto calls = fakes_.PolicyConfig()->Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(L"{0.0.0.00000000}.{abc}", calls[0].deviceId);
    EXPECT_EQ(eConsole, calls[0].role);
}

// Stands outside the fixture because the fixture builds its fakes with the default argument, which
// provides the policy object; here false leaves it out.
TEST(EndpointToolsWithoutPolicyTest, SetDefaultEndpointFailsWithoutThePolicyObject) {
    ScopedMta mta;
    ScopedFakeEndpoints fakes(false);
    ASSERT_TRUE(fakes.Registered());
    KORAPOEndpointInfo info;
    info.deviceId = L"{0.0.0.00000000}.{abc}";
    KORAPOEndpointTools tools;
    EXPECT_FALSE(tools.SetDefaultEndpoint(info));
}

TEST_F(EndpointToolsTest, NotificationClientIdentity) {
    KORAPOEndpointTools tools;
    IMMNotificationClient* client = &tools;
    EXPECT_EQ(2u, client->AddRef());
    EXPECT_EQ(1u, client->Release());
    void* found = nullptr;
    EXPECT_EQ(S_OK, client->QueryInterface(__uuidof(IMMNotificationClient), &found));
    EXPECT_EQ(client, found);
    // COM identity: asking for IUnknown has to give the same pointer each time, as clients compare
    // objects by it.
    EXPECT_EQ(S_OK, client->QueryInterface(__uuidof(IUnknown), &found));
    EXPECT_EQ(client, found);
    // found still holds the client from the query before, so the null check proves that a refused
    // query overwrites the pointer.
    EXPECT_EQ(E_NOINTERFACE, client->QueryInterface(__uuidof(IMMDevice), &found));
    EXPECT_EQ(nullptr, found);
    // A null out pointer is answered with E_NOINTERFACE here, even for an interface that is
    // supported.
    EXPECT_EQ(E_NOINTERFACE, client->QueryInterface(__uuidof(IUnknown), nullptr));
}

// A first AddListener on a new object starts nothing; once the map holds an
// entry, every AddListener (re)starts registration and delivery.
TEST_F(EndpointToolsTest, StartRule) {
    RecordingListener first;
    RecordingListener second;
    {
        KORAPOEndpointTools tools;
        tools.AddListener(&first);
        EXPECT_EQ(0, Enumerator().RegisterCalls());
        tools.AddListener(&second);
        EXPECT_EQ(1, Enumerator().RegisterCalls());
        EXPECT_EQ(1, Enumerator().RegisteredClients());
    }
    // Leaving the block destroyed the tools without a call to Stop; the destructor has to end the
    // registration.
    EXPECT_EQ(0, Enumerator().RegisteredClients());
    {
        KORAPOEndpointTools tools;
        tools.RemoveListener(&first);
        tools.AddListener(&first);
        // The count runs on across both blocks: one registration from the first object and one
        // from this one.
        EXPECT_EQ(2, Enumerator().RegisterCalls());
        EXPECT_EQ(1, Enumerator().RegisteredClients());
        Enumerator().FireDefaultDeviceChanged(eRender, eConsole, L"x");
        ASSERT_TRUE(first.WaitForCalls(1));
        // second was only added to the destroyed object, so a call here would mean that its
        // listeners had survived it.
        EXPECT_TRUE(second.Codes().empty());
    }
    EXPECT_EQ(0, Enumerator().RegisteredClients());
}

// Each signal gives one call per enabled listener, on the delivery thread.
// Silent signals are checked by markers fired after them: a call from the
// silent one would come before the second marker's.
TEST_F(EndpointToolsTest, CodesOncePerSignalOnTheDeliveryThread) {
    enum Kind { kState, kDefault, kProperty };
    struct Case {
        const char* name;
        Kind kind;
        DWORD state;
        EDataFlow flow;
        PROPERTYKEY key;
        int code;  // -1: silent
    };
    // Same property set as Disable_SysFx with another pid, so a check that compared only the fmtid
    // would wrongly report it.
    PROPERTYKEY otherKey = PKEY_AudioEndpoint_Disable_SysFx;
    otherKey.pid = 4;  // PKEY_AudioEndpoint_GUID
    const Case cases[] = {
        {"default render", kDefault, 0, eRender, {}, kEndpointDefaultChanged},
        {"default capture", kDefault, 0, eCapture, {}, kEndpointDefaultChanged},
        {"active", kState, DEVICE_STATE_ACTIVE, eRender, {}, kEndpointDeviceActive},
        {"disabled", kState, DEVICE_STATE_DISABLED, eRender, {}, kEndpointDeviceLost},
        {"not present", kState, DEVICE_STATE_NOTPRESENT, eRender, {}, kEndpointDeviceLost},
        {"unplugged", kState, DEVICE_STATE_UNPLUGGED, eRender, {}, kEndpointDeviceLost},
        {"unknown state", kState, 0x10, eRender, {}, -1},
        {"Disable_SysFx", kProperty, 0, eRender, PKEY_AudioEndpoint_Disable_SysFx, kEndpointSysFxChanged},
        {"other property", kProperty, 0, eRender, otherKey, -1},
    };
    KORAPOEndpointTools tools;
    RecordingListener listener;
    RecordingListener other;
    Listen(tools, listener);
    tools.AddListener(&other);
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.kind) {
        case kState:
            Enumerator().FireDeviceStateChanged(L"id", c.state);
            break;
        case kDefault:
            Enumerator().FireDefaultDeviceChanged(c.flow, eConsole, L"id");
            break;
        case kProperty:
            Enumerator().FirePropertyValueChanged(L"id", c.key);
            break;
        }
        if (c.code >= 0) {
            // Waiting after every signal keeps the next one from coalescing with it, which would
            // make the count fall short.
            ASSERT_TRUE(listener.WaitForCalls(++expected));
            EXPECT_EQ(c.code, listener.Codes().back());
            continue;
        }
        // A marker of the other event kind, twice.
        for (int marker = 0; marker < 2; ++marker) {
            // The kinds must differ because device signals coalesce: a marker of the same kind
            // could replace the code of a wrongly pending call and hide it.
            if (c.kind == kProperty) {
                Enumerator().FireDeviceStateChanged(L"id", DEVICE_STATE_ACTIVE);
            } else {
                Enumerator().FirePropertyValueChanged(L"id", PKEY_AudioEndpoint_Disable_SysFx);
            }
            ASSERT_TRUE(listener.WaitForCalls(++expected));
        }
        const auto codes = listener.Codes();
        const int markerCode = c.kind == kProperty ? kEndpointDeviceActive : kEndpointSysFxChanged;
        // expected already counts both markers. For the unknown state it goes from 6 to 8, so
        // indices 6 and 7 must be markers; a stray call would push one of them out of place.
        EXPECT_EQ(markerCode, codes[expected - 2]);
        EXPECT_EQ(markerCode, codes[expected - 1]);
    }
    // The listeners are called one after the other, so the first having its call does not mean
    // that this one has.
    ASSERT_TRUE(other.WaitForCalls(expected));
    EXPECT_EQ(listener.Codes(), other.Codes());
    for (DWORD thread : listener.Threads()) EXPECT_NE(GetCurrentThreadId(), thread);
}

// Device signals that arrive while the delivery thread is busy coalesce into
// one call with the last code; the property event is kept apart.
TEST_F(EndpointToolsTest, DeviceSignalsCoalesce) {
    KORAPOEndpointTools tools;
    RecordingListener listener;
    // The gate has to exist before delivery starts, or the first call could run through and
    // nothing would pile up.
    listener.HoldCalls();
    Listen(tools, listener);

    Enumerator().FireDeviceStateChanged(L"id", DEVICE_STATE_ACTIVE);
    ASSERT_TRUE(listener.WaitForCalls(1));  // held inside the first call
    Enumerator().FireDeviceStateChanged(L"id", DEVICE_STATE_UNPLUGGED);
    Enumerator().FireDefaultDeviceChanged(eRender, eMultimedia, L"id");
    Enumerator().FirePropertyValueChanged(L"id", PKEY_AudioEndpoint_Disable_SysFx);
    Enumerator().FirePropertyValueChanged(L"id", PKEY_AudioEndpoint_Disable_SysFx);
    listener.ReleaseCalls();
    ASSERT_TRUE(listener.WaitForCalls(3));
    // One more device signal afterwards proves nothing else was pending.
    Enumerator().FireDeviceStateChanged(L"id", DEVICE_STATE_DISABLED);
    ASSERT_TRUE(listener.WaitForCalls(4));
    // Six signals make four calls: ACTIVE is delivered at once, UNPLUGGED is replaced by the
    // default change, the two property signals merge into one, and DISABLED comes last.
    const std::vector<EndpointEventCode> expected = {kEndpointDeviceActive, kEndpointDefaultChanged,
                                                     kEndpointSysFxChanged, kEndpointDeviceLost};
    EXPECT_EQ(expected, listener.Codes());
}

TEST_F(EndpointToolsTest, RemovedListenerGetsNothingAndComesBackOnAdd) {
    KORAPOEndpointTools tools;
    RecordingListener kept;
    RecordingListener removed;
    Listen(tools, kept);
    tools.AddListener(&removed);
    Enumerator().FireDefaultDeviceChanged(eRender, eConsole, L"id");
    ASSERT_TRUE(removed.WaitForCalls(1));
    ASSERT_TRUE(kept.WaitForCalls(1));

    tools.RemoveListener(&removed);
    Enumerator().FireDefaultDeviceChanged(eRender, eConsole, L"id");
    ASSERT_TRUE(kept.WaitForCalls(2));
    EXPECT_EQ(1u, removed.Codes().size());

    tools.AddListener(&removed);
    Enumerator().FirePropertyValueChanged(L"id", PKEY_AudioEndpoint_Disable_SysFx);
    // Counts from construction: one call before the removal and one after the new add.
    ASSERT_TRUE(removed.WaitForCalls(2));
    EXPECT_EQ(kEndpointSysFxChanged, removed.Codes().back());
}

// RemoveListener does not return while a call to that listener runs, so the
// manager may release what the listener uses once it returns.
TEST_F(EndpointToolsTest, RemoveListenerWaitsForARunningCall) {
    KORAPOEndpointTools tools;
    RecordingListener listener;
    listener.HoldCalls();
    Listen(tools, listener);

    Enumerator().FireDefaultDeviceChanged(eRender, eConsole, L"id", false);
    ASSERT_TRUE(listener.WaitForCalls(1));
    // Drawn from the listener's own counter once RemoveListener has returned. If the call ended as
    // number 5, this has to be 6 or more.
    std::atomic<int> removedAt{0};
    std::thread remover([&] {
        tools.RemoveListener(&listener);
        removedAt = ++RecordingListener::sequence_;
    });
    // Give the remover the chance to return early, were it not held back.
    Sleep(100);
    // The pause only improves the odds of catching an early return. If the remover has not run
    // yet, a correct RemoveListener still passes.
    listener.ReleaseCalls();
    remover.join();
    Enumerator().WaitForFiring();
    // The removal has finished, so the delivery thread no longer writes exits_ and it can be read
    // without a lock.
    ASSERT_EQ(1u, listener.exits_.size());
    EXPECT_GT(removedAt.load(), listener.exits_[0]);
}

// A listener may remove itself from inside its call (the lock is recursive).
TEST_F(EndpointToolsTest, ListenerRemovingItselfFromItsCall) {
    class SelfRemoving : public IKORAPOEndpointNotify {
    public:
        explicit SelfRemoving(KORAPOEndpointTools& tools) : tools_(tools) {}
        void OnEndpointNotify(EndpointEventCode) override {
            // Changes the set of listeners while a delivery is under way; the witness has to get
            // its call all the same.
            tools_.RemoveListener(this);
            ++calls;
        }
        std::atomic<int> calls{0};

    private:
        KORAPOEndpointTools& tools_;
    };
    KORAPOEndpointTools tools;
    RecordingListener witness;
    SelfRemoving self(tools);
    Listen(tools, witness);
    tools.AddListener(&self);
    Enumerator().FireDefaultDeviceChanged(eRender, eConsole, L"id");
    ASSERT_TRUE(witness.WaitForCalls(1));
    Enumerator().FireDefaultDeviceChanged(eRender, eConsole, L"id");
    ASSERT_TRUE(witness.WaitForCalls(2));
    EXPECT_EQ(1, self.calls.load());
}

// Destroying the object while the service calls it from several threads
// neither hangs nor calls a listener afterwards; registration ends.
TEST_F(EndpointToolsTest, DestructionWhileTheServiceFires) {
    // Lives outside the loop, so it outlasts every tools object and its count can be compared
    // after each destruction.
    RecordingListener listener;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto tools = std::make_unique<KORAPOEndpointTools>();
        tools->RemoveListener(&listener);
        tools->AddListener(&listener);
        // Nine signals per round, none waited for, so the destructor meets calls at varying
        // stages; the rounds repeat this to vary the timing.
        for (int i = 0; i < 3; ++i) {
            Enumerator().FireDeviceStateChanged(L"id", DEVICE_STATE_ACTIVE, false);
            Enumerator().FireDefaultDeviceChanged(eCapture, eCommunications, L"id", false);
            Enumerator().FirePropertyValueChanged(L"id", PKEY_AudioEndpoint_Disable_SysFx, false);
        }
        tools.reset();
        // Taken after destruction but before the firing has ended: any call that still got through
        // would raise the second count.
        const size_t calls = listener.Codes().size();
        Enumerator().WaitForFiring();
        EXPECT_EQ(calls, listener.Codes().size());
        EXPECT_EQ(0, Enumerator().RegisteredClients());
    }
}

TEST_F(EndpointToolsTest, StartAgainReplacesTheRegistration) {
    KORAPOEndpointTools tools;
    EXPECT_TRUE(tools.Start());
    // A second Start must not leave two registrations, or each signal would come in twice and one
    // would remain after Stop.
    EXPECT_TRUE(tools.Start());
    EXPECT_EQ(1, Enumerator().RegisteredClients());
    EXPECT_TRUE(tools.Stop());
    EXPECT_EQ(0, Enumerator().RegisteredClients());
    EXPECT_TRUE(tools.Stop());  // unregistering an unknown client succeeds
}

}  // namespace
