/*
 * Starts a thread, raises its priority, runs the periods on it and waits for its end, turning the
 * exit code into the result. The work description lives on the caller's stack, which holds because
 * Run waits without a time limit.
 */
#include "standins/audioengine/PeriodLoop.h"

#include "platform/ScopedHandle.h"

#include <windows.h>

namespace {

struct LoopWork {
    uint32_t count;
    const std::function<void(uint32_t)>* body;
    const std::function<void()>* before;
};

DWORD WINAPI LoopThread(void* parameter) {
    auto* work = static_cast<LoopWork*>(parameter);
    try {
        if (*work->before) (*work->before)();
        for (uint32_t period = 0; period < work->count; ++period) (*work->body)(period);
    } catch (...) {
        return 1;  // no exception leaves a thread procedure
    }
    return 0;
}

}  // namespace

bool PeriodLoop::Run(uint32_t count, const std::function<void(uint32_t)>& body, const std::function<void()>& before) {
    LoopWork work{count, &body, &before};
    // Created suspended, so the priority is in place before the hook or the first period runs.
    ScopedHandle thread(CreateThread(nullptr, 0, &LoopThread, &work, CREATE_SUSPENDED, nullptr));
    if (!thread.is_valid()) return false;
    const bool prioritised = SetThreadPriority(thread.get(), THREAD_PRIORITY_TIME_CRITICAL) != FALSE;
    ResumeThread(thread.get());
    WaitForSingleObject(thread.get(), INFINITE);
    // Starts as failure, in case the exit code cannot be read.
    DWORD exitCode = 1;
    GetExitCodeThread(thread.get(), &exitCode);
    return prioritised && exitCode == 0;
}
