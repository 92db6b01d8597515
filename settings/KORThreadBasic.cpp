#include "settings/KORThreadBasic.h"

#include <process.h>

KORThreadBasic::KORThreadBasic() : stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

KORThreadBasic::~KORThreadBasic() {
    if (thread_) Stop(kDefaultStopTimeoutMs);
}

bool KORThreadBasic::Start(IKORThreadBasicWorker* worker) {
    // Never lose a running thread, never run without a worker, and never run
    // without a stop event: the worker's waits on a null handle would fail at
    // once and its loop would spin.
    if (thread_ || !stopEvent_) return false;
    IKORThreadBasicWorker* body = worker ? worker : worker_;
    if (!body) return false;

    worker_ = body;
    ResetEvent(stopEvent_.get());
    unsigned id = 0;
    const uintptr_t handle = _beginthreadex(nullptr, 0, &KORThreadBasic::ThreadProc, this, 0, &id);
    if (handle == 0) return false;
    thread_.reset(reinterpret_cast<HANDLE>(handle));
    threadId_ = id;
    return true;
}

void KORThreadBasic::Stop(DWORD timeoutMs) {
    if (!thread_) return;
    SetEvent(stopEvent_.get());
    const DWORD wait = WaitForSingleObject(thread_.get(), timeoutMs ? timeoutMs : kDefaultStopTimeoutMs);
    if (wait == WAIT_TIMEOUT) {
        TerminateThread(thread_.get(), static_cast<DWORD>(-1));
    }
    thread_.reset();
    threadId_ = 0;
    worker_ = nullptr;
}

unsigned __stdcall KORThreadBasic::ThreadProc(void* self) {
    auto* thread = static_cast<KORThreadBasic*>(self);
    bool ok = false;
    // No exception may leave a thread procedure.
    try {
        ok = thread->worker_->Run(thread, thread->stopEvent_.get());
    } catch (...) {
        ok = false;
    }
    return ok ? 1u : 0xFFFFFFFFu;
}
