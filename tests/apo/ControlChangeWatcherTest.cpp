// The effects list's change watcher: one signal per change of the system's
// registry key, a signal for the shared control-change event, no tight loop
// on a manual-reset event another party left signalled, an end at once
// without the key, a join on stop, the shared event's access list, and
// GetEffectsList joining the old watcher before it starts the next.
#include "apo/ControlChangeWatcher.h"

#include "apo/CKOR_APOModule.h"
#include "apo/CZAV_SFX_APO.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/ScopedRegistrySandbox.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <aclapi.h>

#include <string>

namespace {

CKOR_APOModule g_testModule;

// Tests and watcher meet on one kernel object only by using this same name; the Global prefix puts
// it in the namespace shared by all sessions.
constexpr wchar_t kEventName[] = L"Global\\DSPZAVControlChangeEvent";

// A successful wait takes the signal of an auto-reset event, so after a true result on client_ the
// next call looks for a second signal. A timeout of 0 just polls.
bool Signalled(HANDLE event, DWORD timeoutMs) { return WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0; }

// A sandboxed HKLM holding "Software\Korvant\APO", the watcher's stop event
// and the engine's auto-reset event.
class ControlChangeWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox_.Ok());
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvant\\APO", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key_.Receive(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_TRUE(stop_ && client_);
    }

    // Writes data the value does not hold yet (an unchanged write notifies nobody).
    void Change() {
        // Counting up gives new data each time: the first call writes 1, the next 2.
        const DWORD value = ++changes_;
        ASSERT_EQ(
            RegSetValueExW(key_.get(), L"Changed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
    }

    // Declared first and so destroyed last: the key handle closes before the sandbox goes.
    ScopedRegistrySandbox sandbox_;
    ScopedRegKey key_;
    ScopedHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ScopedHandle client_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    DWORD changes_ = 0;
};

TEST_F(ControlChangeWatcherTest, SignalsOncePerRegistryChange) {
    ControlChangeWatcher watcher;
    ASSERT_TRUE(watcher.Start(stop_.get(), client_.get()));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Time for the watcher to arm again after the last signal.
        Sleep(100);
        Change();
        EXPECT_TRUE(Signalled(client_.get(), 5000));
        // The wait above has already taken the first signal, so anything seen within these 200 ms
        // is a second one.
        EXPECT_FALSE(Signalled(client_.get(), 200)) << "one signal per change";
    }
    watcher.Stop();
    EXPECT_EQ(watcher.Thread(), nullptr);
    Change();
    EXPECT_FALSE(Signalled(client_.get(), 200)) << "stopped";
}

TEST_F(ControlChangeWatcherTest, SignalsForTheSharedEvent) {
    // Made before Start, because a named event that already exists keeps the reset type it was
    // created with.
    ScopedHandle shared(CreateEventW(nullptr, FALSE, FALSE, kEventName));
    ASSERT_TRUE(shared);
    ControlChangeWatcher watcher;
    ASSERT_TRUE(watcher.Start(stop_.get(), client_.get()));
    for (int i = 0; i < 2; ++i) {
        Sleep(100);
        ASSERT_TRUE(SetEvent(shared.get()));
        EXPECT_TRUE(Signalled(client_.get(), 5000));
    }
}

TEST_F(ControlChangeWatcherTest, AManualResetEventLeftSignalledWakesItOnce) {
    // Manual-reset and signalled from the start: a watcher that waited on it without resetting it
    // would wake again at once, over and over.
    ScopedHandle shared(CreateEventW(nullptr, TRUE, TRUE, kEventName));
    ASSERT_TRUE(shared);
    ControlChangeWatcher watcher;
    ASSERT_TRUE(watcher.Start(stop_.get(), client_.get()));
    EXPECT_TRUE(Signalled(client_.get(), 5000));
    EXPECT_FALSE(Signalled(client_.get(), 300)) << "no loop on the signalled event";
    // Waiting does not clear a manual-reset event, so a failed poll means that it was reset.
    EXPECT_FALSE(Signalled(shared.get(), 0)) << "reset by the watcher";
    Change();
    EXPECT_TRUE(Signalled(client_.get(), 5000)) << "still watching";
}

TEST_F(ControlChangeWatcherTest, EndsAtOnceWithoutTheKey) {
    // Closed first, since a deleted key lives on until its last handle closes.
    key_.reset();
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Korvant"), ERROR_SUCCESS);
    ControlChangeWatcher watcher;
    ASSERT_TRUE(watcher.Start(stop_.get(), client_.get()));
    // Start succeeds even without the key; the thread then ends by itself. Its handle is waited on
    // before Stop, after which Thread returns null.
    EXPECT_EQ(WaitForSingleObject(watcher.Thread(), 5000), WAIT_OBJECT_0);
    watcher.Stop();
}

TEST_F(ControlChangeWatcherTest, TheSharedEventGrantsNobodyItsSecurity) {
    ControlChangeWatcher watcher;
    ASSERT_TRUE(watcher.Start(stop_.get(), client_.get()));
    ScopedHandle shared;
    ASSERT_TRUE(WaitUntil([&] {
        // Opened, not created, so the event has to come from the watcher, which may need a moment
        // after Start. READ_CONTROL is the right needed to read the access list.
        shared.reset(OpenEventW(READ_CONTROL | SYNCHRONIZE, FALSE, kEventName));
        return shared.is_valid();
    }));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(shared.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr) << "an access list, not open to all";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        // Only plain allow entries are checked: a deny entry grants nothing, and other types may
        // place their mask differently.
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const ACCESS_MASK mask = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask;
        EXPECT_EQ(mask & (WRITE_DAC | WRITE_OWNER | GENERIC_ALL), 0u) << "entry " << i;
    }
    // dacl points into this block, so it is freed only after the last entry is read.
    LocalFree(descriptor);
}

TEST_F(ControlChangeWatcherTest, EachEffectsListCallReplacesTheWatcher) {
    CComPtr<IAudioSystemEffects2> apo;
    ASSERT_EQ(CZAV_SFX_APO::CreateInstance(&apo), S_OK);
    const size_t before = ProcessThreadCount();
    auto list = [&](HANDLE event) {
        GUID* ids = nullptr;
        UINT count = 0;
        EXPECT_EQ(apo->GetEffectsList(&ids, &count, event), S_OK);
        CoTaskMemFree(ids);
    };
    list(client_.get());
    EXPECT_EQ(ProcessThreadCount(), before + 1) << "a watcher";
    list(client_.get());
    // Still one more than before: with the old watcher left running the count would be before + 2.
    EXPECT_EQ(ProcessThreadCount(), before + 1) << "the old one joined, a new one started";
    Sleep(100);
    Change();
    EXPECT_TRUE(Signalled(client_.get(), 5000)) << "the engine's event, through the object's own duplicate";
    list(nullptr);
    EXPECT_EQ(ProcessThreadCount(), before) << "no event: no watcher";
    Change();
    EXPECT_FALSE(Signalled(client_.get(), 200));
    list(client_.get());
    // The watcher started just above is still running here, so the last release has to end and
    // join it.
    apo.Release();
    EXPECT_EQ(ProcessThreadCount(), before) << "released with its watcher";
}

}  // namespace
