#include "apo/ControlChangeWatcher.h"

#include "settings/DebugTrace.h"
#include "settings/SharingSecurityAttributes.h"

namespace {

constexpr wchar_t kControlChangeEventName[] = L"Global\\DSPZAVControlChangeEvent";
constexpr wchar_t kSystemKeyPath[] = L"Software\\Korvant\\APO";
// Name, attributes, last-set and security changes.
constexpr DWORD kNotifyFilter =
    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;

// The shared event, made with the use rights for every user, or opened with
// them when another account made it (its access list refuses the full
// access that creating asks for).
HANDLE CreateOrOpenControlChangeEvent() {
    SharingSecurityAttributes attributes(kSharedEventUseRights);
    HANDLE event = CreateEventW(attributes.Get(), FALSE, FALSE, kControlChangeEventName);
    if (!event && GetLastError() == ERROR_ACCESS_DENIED)
        event = OpenEventW(kSharedEventUseRights, FALSE, kControlChangeEventName);
    return event;
}

bool Arm(HKEY key, HANDLE registryEvent) {
    return RegNotifyChangeKeyValue(key, TRUE, kNotifyFilter, registryEvent, TRUE) == ERROR_SUCCESS;
}

}  // namespace

bool ControlChangeWatcher::Start(HANDLE stopEvent, HANDLE clientEvent) {
    Stop();
    stopEvent_ = stopEvent;
    clientEvent_ = clientEvent;
    ResetEvent(stopEvent_);
    thread_.reset(CreateThread(nullptr, 0, &ThreadProc, this, 0, nullptr));
    return thread_.is_valid();
}

void ControlChangeWatcher::Stop() {
    if (!thread_) return;
    SetEvent(stopEvent_);
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
}

DWORD WINAPI ControlChangeWatcher::ThreadProc(void* self) {
    const auto* watcher = static_cast<const ControlChangeWatcher*>(self);
    try {
        WatchControlChanges(watcher->stopEvent_, watcher->clientEvent_);
    } catch (...) {
        DebugTrace(KOR_TRACE_SITE("ControlChangeWatcher::ThreadProc"), "The watcher ended on an exception\n");
    }
    return 0;
}

void ControlChangeWatcher::WatchControlChanges(HANDLE stopEvent, HANDLE clientEvent) {
    const ScopedHandle controlEvent(CreateOrOpenControlChangeEvent());
    const ScopedHandle registryEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSystemKeyPath, 0, KEY_NOTIFY, key.Receive()) != ERROR_SUCCESS) return;
    if (!Arm(key.get(), registryEvent.get())) return;

    HANDLE waits[3] = {stopEvent};
    DWORD count = 1;
    if (registryEvent) waits[count++] = registryEvent.get();
    const DWORD controlIndex = count;
    if (controlEvent) waits[count++] = controlEvent.get();
    while (true) {
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED || woke >= WAIT_OBJECT_0 + count) return;
        // Another party may have made the shared event manual-reset and left
        // it signalled: without the reset every wait would return at once.
        if (controlEvent && woke == WAIT_OBJECT_0 + controlIndex) ResetEvent(controlEvent.get());
        if (clientEvent) SetEvent(clientEvent);
        if (!Arm(key.get(), registryEvent.get())) return;
    }
}
