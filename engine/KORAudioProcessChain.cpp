#include "engine/KORAudioProcessChain.h"

#include <algorithm>

namespace {
constexpr size_t kReservedProcesses = 10;
}

template <typename T>
KORAudioProcessChain<T>::KORAudioProcessChain() : m_bypass(false) {
    m_processes.reserve(kReservedProcesses);
}

template <typename T>
KORAudioProcessChain<T>::~KORAudioProcessChain() = default;

template <typename T>
bool KORAudioProcessChain<T>::Init(uint32_t channels, uint32_t sampleRate) {
    KOR_ASSERT_NOT_IN_PERIOD();
    bool ok = true;
    for (IKORAudioProcess<T>* process : m_processes) {
        ok = process->Init(channels, sampleRate) && ok;
    }
    return ok;
}

template <typename T>
void KORAudioProcessChain<T>::SetBypass(bool bypass) {
    m_bypass = bypass;
}

template <typename T>
bool KORAudioProcessChain<T>::GetBypass() const {
    return m_bypass;
}

template <typename T>
uint32_t KORAudioProcessChain<T>::GetLatency() const {
    uint32_t latency = 0;
    for (const IKORAudioProcess<T>* process : m_processes) {
        latency += process->GetLatency();
    }
    return latency;
}

template <typename T>
void KORAudioProcessChain<T>::Process(IKORAudioData<T>& block) {
    if (m_bypass) {
        return;
    }
    for (IKORAudioProcess<T>* process : m_processes) {
        process->Process(block);
    }
}

template <typename T>
void KORAudioProcessChain<T>::Add(IKORAudioProcess<T>* process) {
    if (process != nullptr) {
        m_processes.push_back(process);
    }
}

template <typename T>
void KORAudioProcessChain<T>::Remove(IKORAudioProcess<T>* process) {
    auto it = std::find(m_processes.begin(), m_processes.end(), process);
    if (it != m_processes.end()) {
        m_processes.erase(it);
    }
}

template <typename T>
uint32_t KORAudioProcessChain<T>::GetCount() const {
    return static_cast<uint32_t>(m_processes.size());
}

template <typename T>
void KORAudioProcessChain<T>::RemoveAll() {
    m_processes.clear();
    m_processes.reserve(kReservedProcesses);
}

template class KORAudioProcessChain<float>;
