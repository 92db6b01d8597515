#pragma once
// Test-only bookkeeping of the stand-in library: how many processes are
// alive, how often each operation ran, the shape of the last Process call,
// and the knobs that make processes misbehave on purpose. None of it is part
// of the interface the engine uses; tests reach it through the QvTech*
// exports (QvTechTestKnobs.h). Counters are atomics, so any thread may
// touch them.

#include <windows.h>

#include "platform/KorRealtime.h"

#include <cstdint>

enum class QvOp : int {
    GetBlockLength,
    GetControls,
    SetInt,
    SetText,
    GetInt,
    GetText,
    CopyStateFrom,
    Init,
    Process,
    Count
};

// Shapes of the sidechain list a voice process hands its hook.
enum class QvHookShape : LONG {
    Normal = 0,       // one node of type 7
    TwoNodes = 1,     // the sidechain node followed by a second node
    WrongType = 2,    // one node of type 0
    NullSamples = 3,  // one node of type 7 without samples
    ZeroFrames = 4,   // frame count 0
    NullList = 5,     // no list at all
    NullContext = 6   // the hook's context replaced by null
};

namespace QvTechLog {

void ProcessCreated();
void ProcessDestroyed();
LONG LiveProcesses();

void Record(QvOp op) KOR_RT_SAFE;
LONG Calls(QvOp op);

// firstSidechainNode: index of the first node of type 7, -1 when none.
void RecordProcessShape(bool hadHook, LONG nodes, LONG frames, LONG firstSidechainNode) KOR_RT_SAFE;
void RecordBlockError() KOR_RT_SAFE;
void RecordSidechainCall(LONG frames) KOR_RT_SAFE;

// Answers a query by name ("live", "calls.<Operation>", "last.hook",
// "last.nodes", "last.frames", "last.sidechainNode", "blockErrors", "sidechainCalls",
// "sidechainFrames", or a knob's name); -1 for an unknown name.
LONG Query(const char* what);
// Knobs: "hookShape" (a QvHookShape), "nullText" (GetText answers true with a
// null text), "nullControls" (GetControls answers its count with a null array),
// "blockLength" (when not 0, GetBlockLength answers it instead of the process's own),
// "allocateInProcess" (every Process allocates and frees a block inside this
// library: the positive control of the real-time call counter).
bool SetKnob(const char* what, LONG value);
// Clears the call counts, the last shape and every knob; the live count stays.
void Reset();

QvHookShape HookShape() KOR_RT_SAFE;
bool NullText();
bool NullControls();
uint32_t BlockLength();
bool AllocateInProcess() KOR_RT_SAFE;

}  // namespace QvTechLog
