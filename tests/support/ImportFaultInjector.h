#pragma once
// Makes one call of a platform function fail inside this test program, for
// the failure paths of code that has no test hooks: the program's own import
// entry of the function is patched (kor_rtcounter::PatchImport) with a hook
// that counts the calls made on the arming thread and fails the nth of them,
// passing every other call (and every call of other threads) on. Only the
// test program's image is patched: system DLLs keep their own entries, so a
// Wine component's internal allocations never fail. Statically linked code
// reaches these functions through the program's imports: operator new through
// msvcrt's malloc, std::thread and _beginthreadex-based threads through
// msvcrt's _beginthreadex, the rest through kernel32 and ole32.
//
// One injector per function at a time; the destructor restores the entry.
// Create and destroy it on the test's main thread, outside any call under
// test.

#include <cstdint>

enum class FaultedCall {
    kMalloc,          // msvcrt malloc: returns null, errno ENOMEM
    kCoTaskMemAlloc,  // ole32 CoTaskMemAlloc: returns null
    kCreateThread,    // kernel32 CreateThread: null, last error ERROR_NOT_ENOUGH_MEMORY
    kBeginThreadEx,   // msvcrt _beginthreadex: 0, errno EAGAIN
};

class ImportFaultInjector {
public:
    explicit ImportFaultInjector(FaultedCall call);
    ~ImportFaultInjector();
    ImportFaultInjector(const ImportFaultInjector&) = delete;
    ImportFaultInjector& operator=(const ImportFaultInjector&) = delete;

    // The program imports the function and its entry is patched.
    bool Ok() const { return ok_; }
    // From now on the calling thread's nth call fails (n counted from 1; 0
    // fails none); the count of calls starts again.
    void FailNth(uint64_t n);
    // Stops failing; the calls are still counted and Failed still tells.
    void Disarm();
    // Calls on the armed thread since FailNth.
    uint64_t Calls() const;
    // Whether the nth call came (and failed) since FailNth.
    bool Failed() const;

private:
    FaultedCall call_;
    bool ok_ = false;
};
