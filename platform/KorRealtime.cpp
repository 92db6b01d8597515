#include "platform/KorRealtime.h"

namespace {

// Plain thread-local scalars: no constructor, so no guard and no allocation
// beyond the thread's first access.
thread_local unsigned t_periodDepth = 0;
thread_local const char* t_setupName = nullptr;
thread_local unsigned long t_setupCount = 0;

}  // namespace

namespace kor_rt {

bool InPeriod() noexcept { return t_periodDepth != 0; }
const char* SetupExceptionName() noexcept { return t_setupName; }
unsigned long SetupExceptionCount() noexcept { return t_setupCount; }

}  // namespace kor_rt

KorPeriodScope::KorPeriodScope() noexcept { ++t_periodDepth; }
KorPeriodScope::~KorPeriodScope() { --t_periodDepth; }

KorSetupInPeriodScope::KorSetupInPeriodScope(const char* name) noexcept : previous_(t_setupName) {
    t_setupName = name ? name : "unnamed";
    ++t_setupCount;
}
KorSetupInPeriodScope::~KorSetupInPeriodScope() { t_setupName = previous_; }
