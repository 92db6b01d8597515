#pragma once
// Makes one process of the technology library a process of the engine. As a
// block adapter it feeds the process blocks of its fixed length (its latency
// is two blocks); as a controller it exposes the process's named controls,
// grouped under the instance name; and for the two voice processes it carries
// the sidechain channel to and from the capture pipe through a hook.
//
// Create, Init and the control operations run on the thread that builds or
// configures the chain; Process, ProcessBlock and the sidechain callback on
// the thread that processes it (normally the audio thread), never at the same
// time. Init sizes the channel list and the sidechain block, so the steady
// state of processing allocates nothing. No lock; the bypass flag is
// atomic and consulted by no processing path.

#include "platform/KorRealtime.h"
#include "engine/IKORAPOProcessWrapperHook.h"
#include "engine/KORAPOProcessLibrary.h"
#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessBlock.h"
#include "engine/KORTechInterface.h"
#include "settings/IKORUTSController.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class KORAPOProcessWrapper : public IKORUTSController, public KORAudioProcessBlock {
public:
    // The hook name under which a voice process gets its hook.
    static constexpr const char* kSidechainHookName = "Sidechain Pipe";
    static constexpr const char* kSendHookTechnology = "KOR AEC/NR";
    static constexpr const char* kReceiveHookTechnology = "KOR Vesta+";
    // The longest block a process may ask for: one second at 192000 Hz.
    static constexpr uint32_t kMaxBlockFrames = 192000;

    KORAPOProcessWrapper();
    // Ends the process while the library is still loaded.
    ~KORAPOProcessWrapper() override;
    KORAPOProcessWrapper(const KORAPOProcessWrapper&) = delete;
    KORAPOProcessWrapper& operator=(const KORAPOProcessWrapper&) = delete;

    // Asks the control named by the value's short name, as an integer first
    // and then as text. False for a value of another group.
    bool GetValue(KORUTSValue& value) override;
    // Sends the value as an integer, or as text when it reads as -1 (no
    // number, or the number -1). False for a value of another group.
    bool SetValue(const KORUTSValue& value) override;
    // The process's control descriptions; 0 and an empty list when it has
    // none or answers a count without records.
    int GetControls(std::vector<KORUTSControlInfo>& controls) override;
    // Ends any previous process and creates the one of the technology id. The
    // hook is attached only under the hook name "Sidechain Pipe": as receive
    // hook for "KOR Vesta+", as send hook for "KOR AEC/NR".
    virtual bool Create(const std::string& technologyId, const std::string& instanceName, const std::string& hookName,
                        IKORAPOProcessWrapperHook* hook);

    // Initialises the process for the format and the block adapter for the
    // process's block length; false without a process, when it refuses, when
    // its block length is above kMaxBlockFrames (traced) or when the storage
    // cannot be allocated.
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    void SetBypass(bool bypass) override;
    bool GetBypass() const KOR_RT_SAFE override;
    // One block, in place, through the process.
    void ProcessBlock(IKORAudioData<float>& block) KOR_RT_SAFE override;

    // True when the two processes exist and this one took over the other's
    // running state.
    bool CopyStateFrom(KORAPOProcessWrapper& other) KOR_RT_SAFE;
    bool HasProcess() const { return process_ != nullptr; }
    const std::string& GetInstanceName() const { return instanceName_; }

    // Exchanges the process's sidechain channel with the hook. Accepts only a
    // list of exactly one node of type 7 with samples, a frame count above 0
    // and a wrapper with a hook as context; anything else is ignored.
    static void WINAPI SidechainCallback(TechChannelBuffer* list, uint32_t frames, void* context) KOR_RT_SAFE;

private:
    // Whether a value addressed by its group belongs to this wrapper.
    bool IsOwnGroup(const KORUTSValue& value) const;
    void Exchange(TechChannelBuffer& node, uint32_t frames) KOR_RT_SAFE;

    std::string instanceName_;
    KORAPOProcessLibrary library_;
    TechProcess* process_;
    IKORAPOProcessWrapperHook* sendHook_;
    IKORAPOProcessWrapperHook* receiveHook_;
    std::atomic<bool> bypass_;
    uint32_t channels_;
    uint32_t sampleRate_;
    // Reused on the processing thread, sized by Init.
    std::vector<TechChannelBuffer> channelList_;
    SidechainHook hookRecord_;
    KORAudioDataFloat sidechainBlock_;
};
