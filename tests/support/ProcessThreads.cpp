/*
 * Counts threads of this process by walking a Toolhelp snapshot and handing each matching thread
 * id to a visitor. One count takes them all; the other asks ntdll for each thread's start address
 * and keeps those inside a range such as ImageRange gives. Each call takes a new snapshot.
 */
#include "tests/support/ProcessThreads.h"

#include "platform/ScopedHandle.h"

#include <tlhelp32.h>

namespace {

// ThreadQuerySetWin32StartAddress of NtQueryInformationThread.
constexpr int kThreadStartAddressClass = 9;

ULONG_PTR StartAddress(DWORD threadId) {
    using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    ScopedHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId));
    ULONG_PTR start = 0;
    // A thread that ended after the snapshot can't be opened; its 0 lies below a loaded module's
    // range, so it is not counted.
    if (!query || !thread || query(thread.get(), kThreadStartAddressClass, &start, sizeof start, nullptr) != 0)
        return 0;
    return start;
}

template <typename Visit>
void ForEachThread(Visit&& visit) {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    // The snapshot lists the whole system's threads, so the owner has to be compared.
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) visit(entry.th32ThreadID);
}

}  // namespace

size_t ProcessThreadCount() {
    size_t count = 0;
    ForEachThread([&](DWORD) { ++count; });
    return count;
}

std::pair<ULONG_PTR, ULONG_PTR> ImageRange(HMODULE module) {
    const auto base = reinterpret_cast<ULONG_PTR>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return {base, base + nt->OptionalHeader.SizeOfImage};
}

size_t ThreadsStartedIn(std::pair<ULONG_PTR, ULONG_PTR> range) {
    size_t count = 0;
    ForEachThread([&](DWORD id) {
        const ULONG_PTR start = StartAddress(id);
        if (start >= range.first && start < range.second) ++count;
    });
    return count;
}
