/*
 * Runs a list of processes over one block in place, so each works on the output of the one before
 * it. Init, GetLatency and Process walk the same vector of raw pointers, and a process must stay
 * alive as long as it is listed. The bypass flag stops Process alone; the rest still covers the
 * whole list.
 */
#include "engine/KORAudioProcessChain.h"

#include <algorithm>

namespace {
constexpr size_t kReservedProcesses = 10;
}

template <typename T>
KORAudioProcessChain<T>::KORAudioProcessChain() : bypass_(false) {
    processes_.reserve(kReservedProcesses);
}

template <typename T>
KORAudioProcessChain<T>::~KORAudioProcessChain() = default;

template <typename T>
bool KORAudioProcessChain<T>::Init(uint32_t channels, uint32_t sampleRate) {
    KOR_ASSERT_NOT_IN_PERIOD();
    bool ok = true;
    for (IKORAudioProcess<T>* process : processes_) {
        // The call stands left of && so that it is made even when ok is already false.
        ok = process->Init(channels, sampleRate) && ok;
    }
    return ok;
}

template <typename T>
void KORAudioProcessChain<T>::SetBypass(bool bypass) {
    bypass_ = bypass;
}

template <typename T>
bool KORAudioProcessChain<T>::GetBypass() const {
    return bypass_;
}

template <typename T>
uint32_t KORAudioProcessChain<T>::GetLatency() const {
    uint32_t latency = 0;
    for (const IKORAudioProcess<T>* process : processes_) {
        // Latencies add up because the processes run in series: 256 and 1024 frames give 1280.
        latency += process->GetLatency();
    }
    return latency;
}

template <typename T>
void KORAudioProcessChain<T>::Process(IKORAudioData<T>& block) {
    if (bypass_) {
        return;
    }
    for (IKORAudioProcess<T>* process : processes_) {
        process->Process(block);
    }
}

template <typename T>
void KORAudioProcessChain<T>::Add(IKORAudioProcess<T>* process) {
    if (process != nullptr) {
        // A process added twice runs twice per block and counts twice in the latency.
        processes_.push_back(process);
    }
}

template <typename T>
void KORAudioProcessChain<T>::Remove(IKORAudioProcess<T>* process) {
    auto it = std::find(processes_.begin(), processes_.end(), process);
    if (it != processes_.end()) {
        // Later entries move up one place, so the remaining order is kept.
        processes_.erase(it);
    }
}

template <typename T>
uint32_t KORAudioProcessChain<T>::GetCount() const {
    return static_cast<uint32_t>(processes_.size());
}

template <typename T>
void KORAudioProcessChain<T>::RemoveAll() {
    processes_.clear();
    processes_.reserve(kReservedProcesses);
}

template class KORAudioProcessChain<float>;
