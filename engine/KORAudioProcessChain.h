#pragma once
// An ordered list of processes that is itself a process. It does not own its
// processes: whoever adds one deletes it after removing it. Process runs on
// the audio thread; the list is changed only while nobody processes.

#include <cstdint>
#include <vector>

#include "engine/IKORAudioProcess.h"
#include "platform/KorRealtime.h"

template <typename T>
class KORAudioProcessChain : public IKORAudioProcess<T> {
public:
    KORAudioProcessChain();
    ~KORAudioProcessChain() override;

    // Init of every process in order, all of them even after a failure;
    // answers the AND of their answers (true when empty).
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    void SetBypass(bool bypass) override;
    bool GetBypass() const KOR_RT_SAFE override;
    // Sum of the processes' latencies, bypassed or not.
    uint32_t GetLatency() const KOR_RT_SAFE override;
    // Each process in order unless the chain is bypassed; the processes'
    // own bypass flags are theirs to honour.
    void Process(IKORAudioData<T>& block) KOR_RT_SAFE override;

    virtual void Add(IKORAudioProcess<T>* process);     // appends; null is ignored
    virtual void Remove(IKORAudioProcess<T>* process);  // first occurrence only
    virtual uint32_t GetCount() const KOR_RT_SAFE;
    virtual void RemoveAll();  // keeps room for at least 10 entries

protected:
    bool bypass_;
    std::vector<IKORAudioProcess<T>*> processes_;
};

extern template class KORAudioProcessChain<float>;
