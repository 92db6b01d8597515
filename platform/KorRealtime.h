#pragma once
// Real-time marker for functions reachable from the audio engine's per-period
// call. A function marked KOR_RT_SAFE does not allocate, block (no locks, no
// waits, no I/O), log or throw once its object has run its first period at a
// steady format; storage it needs is sized at setup or by that first period
// and reused afterwards. Everything it calls must be marked too.
//
// It stands after a declaration's parameter list and qualifiers, where a
// compiler's function-type attribute would go. This compiler has none, so
// it expands to nothing; it documents the contract for readers and reviews.
#define KOR_RT_SAFE

// Period scopes make the contract checkable. Every period entry point (the
// APOs' APOProcess, the benchmarks' period loops) holds a KorPeriodScope on
// its thread for the length of the period; the stand-in host reaches the
// module only through APOProcess, so its loops hold none. Set-up
// methods (Init, InitBlock, the converter's set-up, Create, ...) begin with
// KOR_ASSERT_NOT_IN_PERIOD(): in a build with assertions (the tests) it stops
// the program when called inside a period.
//
// The few pieces of one-off set-up work that must run inside a period (a
// chain rebuilt after a stale gap, the pipe marshaller's first converter, the
// converter's bounded retry) open a KorSetupInPeriodScope with a name: the
// assertion then passes, and the real-time call counter counts what happens
// inside apart from the period's own calls.
//
// The scope state is per thread, in Win32 TLS slots: it never allocates
// or waits, not even on a thread's first use.

#include <cassert>

namespace kor_rt {

// True while the calling thread is inside a period scope.
bool InPeriod() noexcept;
// Name of the innermost set-up exception scope open on this thread, or null.
const char* SetupExceptionName() noexcept;
// How many set-up exception scopes this thread has opened so far.
unsigned long SetupExceptionCount() noexcept;

}  // namespace kor_rt

class KorPeriodScope {
public:
    KorPeriodScope() noexcept KOR_RT_SAFE;
    ~KorPeriodScope() KOR_RT_SAFE;
    KorPeriodScope(const KorPeriodScope&) = delete;
    KorPeriodScope& operator=(const KorPeriodScope&) = delete;
};

class KorSetupInPeriodScope {
public:
    explicit KorSetupInPeriodScope(const char* name) noexcept KOR_RT_SAFE;
    ~KorSetupInPeriodScope() KOR_RT_SAFE;
    KorSetupInPeriodScope(const KorSetupInPeriodScope&) = delete;
    KorSetupInPeriodScope& operator=(const KorSetupInPeriodScope&) = delete;

private:
    const char* previous_;
};

#define KOR_ASSERT_NOT_IN_PERIOD() \
    assert((!kor_rt::InPeriod() || kor_rt::SetupExceptionName() != nullptr) && "set-up inside a period")
