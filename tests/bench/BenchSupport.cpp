#include "tests/bench/BenchSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

namespace {
std::atomic<unsigned long long> g_allocations{0};

void* CountedAllocate(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
    void* p = CountedAllocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

unsigned long long AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

PeriodFigures MeasurePeriods(uint32_t periods, const std::function<void()>& runPeriod) {
    PeriodFigures figures;
    const unsigned long long beforeWarmUp = AllocationCount();
    runPeriod();
    figures.warmUpAllocations = AllocationCount() - beforeWarmUp;

    const unsigned long long before = AllocationCount();
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t period = 0; period < periods; ++period) runPeriod();
    const auto stop = std::chrono::steady_clock::now();
    const unsigned long long allocations = AllocationCount() - before;
    figures.nsPerPeriod = std::chrono::duration<double, std::nano>(stop - start).count() / periods;
    figures.allocationsPerPeriod = static_cast<double>(allocations) / periods;
    return figures;
}
