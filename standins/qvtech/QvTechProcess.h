#pragma once
// The common base of the stand-in library's processes. It fills the slots of
// TechProcess that the engine never calls, keeps the test bookkeeping
// (QvTechLog) and lets no exception out of a slot: the caller is another
// binary. Derived processes implement the Do* operations.
//
// A process runs on one thread at a time: the engine's configuration thread
// for Init and controls, its audio thread for Process. Init allocates;
// Process does not. A Process call before any successful Init, on a list that
// is not both input and output, or of another length than the fixed block is
// refused and counted as a block error.

#include "platform/KorRealtime.h"
#include "engine/KORTechInterface.h"

#include <cstdint>

class QvTechProcess : public TechProcess {
public:
    explicit QvTechProcess(const char* technologyId);
    QvTechProcess(const QvTechProcess&) = delete;
    QvTechProcess& operator=(const QvTechProcess&) = delete;
    // Appended after the interface's slots; only the library's own destroy
    // export deletes through it.
    virtual ~QvTechProcess();

    const char* TechnologyId() const { return technologyId_; }

    void Reserved0() override {}
    void Reserved1() override {}
    void Reserved2() override {}
    void Reserved3() override {}
    uint32_t GetBlockLength() override;
    uint32_t GetProcessLatency() override { return 0; }
    void Reserved6() override {}
    int32_t GetControls(TechControlInfo** records) override;
    bool SetInt(const char* control, int32_t value) override;
    bool SetText(const char* control, const char* text) override;
    bool GetInt(const char* control, int32_t* value) override;
    bool GetText(const char* control, const char** text) override;
    void Reserved12() override {}
    void Reserved13() override {}
    // Runs in the period a crossfade starts.
    bool CopyStateFrom(TechProcess* other) KOR_RT_SAFE override;
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    bool Process(TechChannelBuffer* input, TechChannelBuffer* output, uint32_t frames,
                 SidechainHook* hook) KOR_RT_SAFE override;

protected:
    virtual int32_t DoGetControls(TechControlInfo** records);
    virtual bool DoSetInt(const char* control, int32_t value);
    virtual bool DoSetText(const char* control, const char* text);
    virtual bool DoGetInt(const char* control, int32_t* value);
    virtual bool DoGetText(const char* control, const char** text);
    // Takes over other's running state (what carries from one block to the
    // next), never its control values; other has the same technology id.
    // The default is for a process that keeps nothing across blocks: it
    // takes nothing and answers true.
    virtual bool DoCopyStateFrom(const QvTechProcess& other) KOR_RT_SAFE;
    // Answers the fixed block for the format (0 for any period length), or
    // false when the format is refused.
    virtual bool DoInit(uint32_t channels, uint32_t sampleRate, uint32_t& blockFrames) = 0;
    virtual void DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) KOR_RT_SAFE = 0;

    // Blocks of 10 ms, the rate divided by 100: blockFrames is set, or false
    // (blockFrames untouched) for a rate below 100 Hz.
    static bool TenMillisecondBlock(uint32_t sampleRate, uint32_t& blockFrames);

    // Hands samples to the hook as the sidechain list, shaped as the test knob
    // says. spare is a second buffer of frames floats for the two-node shape.
    static void CallSidechainHook(SidechainHook* hook, float* samples, float* spare, uint32_t frames) KOR_RT_SAFE;

    uint32_t Channels() const KOR_RT_SAFE { return channels_; }

private:
    const char* technologyId_;
    uint32_t channels_ = 0;
    uint32_t blockFrames_ = 0;
    // Set by the first successful Init; a later refused format keeps the
    // previous one in force.
    bool initialised_ = false;
};
