#pragma once
// The binary interface of the technology library qvtech32.dll, as the engine
// calls it: two exported WINAPI functions, the process object's table of
// virtual operations, and the records that pass between them. The library is
// another binary, so everything here is fixed layout: 32-bit pointers,
// little-endian, thiscall member calls as the Microsoft compiler makes them.
//
// TechProcess is called only through its vtable. It has no virtual
// destructor (g++ would add two slots) and no overloaded virtual names; the
// slots this system never calls are placeholders that hold the order.

#include "engine/IKORAudioData.h"
#include "platform/KorRealtime.h"
#include "settings/TechControlInfo.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// One node of the channel list a process receives: one channel's planar
// samples, its channel type (7 marks the sidechain channel) and the next node.
struct TechChannelBuffer {
    float* samples;
    uint32_t channelType;
    TechChannelBuffer* next;
};

static_assert(sizeof(TechChannelBuffer) == 12, "TechChannelBuffer is a 12-byte record");
static_assert(offsetof(TechChannelBuffer, samples) == 0, "TechChannelBuffer layout");
static_assert(offsetof(TechChannelBuffer, channelType) == 4, "TechChannelBuffer layout");
static_assert(offsetof(TechChannelBuffer, next) == 8, "TechChannelBuffer layout");

// Called by a process during its Process call, on the calling thread, with
// the list holding its sidechain channel.
typedef void(WINAPI* TechSidechainCallback)(TechChannelBuffer* list, uint32_t frames, void* context);

struct SidechainHook {
    TechSidechainCallback callback;
    void* context;
};

static_assert(sizeof(SidechainHook) == 8, "SidechainHook is an 8-byte record");
static_assert(offsetof(SidechainHook, callback) == 0, "SidechainHook layout");
static_assert(offsetof(SidechainHook, context) == 4, "SidechainHook layout");

class TechProcess {
public:
    virtual void Reserved0() = 0;
    virtual void Reserved1() = 0;
    virtual void Reserved2() = 0;
    virtual void Reserved3() = 0;
    // Slot 4: the fixed block in frames for the format of the last Init; 0
    // means any period length.
    virtual uint32_t GetBlockLength() = 0;
    // Slot 5: the process's own latency in frames; the engine counts a
    // wrapper's latency itself and does not call this.
    virtual uint32_t GetProcessLatency() = 0;
    virtual void Reserved6() = 0;
    // Slot 7: *records points at count records owned by the process, valid at
    // least until the call returns.
    virtual int32_t GetControls(TechControlInfo** records) = 0;
    virtual bool SetInt(const char* control, int32_t value) = 0;
    // The text is valid only during the call.
    virtual bool SetText(const char* control, const char* text) = 0;
    virtual bool GetInt(const char* control, int32_t* value) = 0;
    // *text points at text owned by the process; copy it at once.
    virtual bool GetText(const char* control, const char** text) = 0;
    virtual void Reserved12() = 0;
    virtual void Reserved13() = 0;
    // Slot 14: takes over the running state of another process when the
    // library considers the two to match.
    virtual bool CopyStateFrom(TechProcess* other) KOR_RT_SAFE = 0;
    virtual bool Init(uint32_t channels, uint32_t sampleRate) = 0;
    // Slot 16: processes frames in place; input and output are the same list.
    // hook may be null. The result carries no meaning.
    virtual bool Process(TechChannelBuffer* input, TechChannelBuffer* output, uint32_t frames,
                         SidechainHook* hook) KOR_RT_SAFE = 0;

protected:
    // Only the library's destroy export ends a process.
    ~TechProcess() = default;
};

// The two exports, resolved by name. The create export's result is a one-byte
// bool; reading it as bool is right whether the library returns bool or BOOL.
typedef bool(WINAPI* TechCreateProcessFn)(const char* technologyId, void** process);
typedef void(WINAPI* TechDestroyProcessFn)(void* process);

constexpr const char* kTechCreateProcessExport = "KORTechCreateProcess";
constexpr const char* kTechDestroyProcessExport = "KORTechDestroyProcess";

// The channel type of a sidechain channel, as the library sees it: the
// engine's own sidechain type (one definition, in IKORAudioData.h).
constexpr uint32_t kSidechainChannelType = kChannelTypeSidechain;
