#include "standins/qvtech/QvTechLog.h"

#include <cstring>

namespace {

volatile LONG g_live = 0;
volatile LONG g_calls[static_cast<int>(QvOp::Count)] = {};
volatile LONG g_lastHook = -1;
volatile LONG g_lastNodes = -1;
volatile LONG g_lastFrames = -1;
volatile LONG g_lastSidechainNode = -1;
volatile LONG g_blockErrors = 0;
volatile LONG g_sidechainCalls = 0;
volatile LONG g_sidechainFrames = -1;
volatile LONG g_hookShape = 0;
volatile LONG g_nullText = 0;
volatile LONG g_nullControls = 0;
volatile LONG g_blockLength = 0;
volatile LONG g_allocateInProcess = 0;

const char* const kOpNames[] = {"GetBlockLength", "GetControls", "SetInt", "SetText", "GetInt",
                                "GetText", "CopyStateFrom", "Init", "Process"};
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) == static_cast<int>(QvOp::Count), "one name per operation");

LONG Read(volatile LONG& value) { return InterlockedCompareExchange(&value, 0, 0); }

}  // namespace

namespace QvTechLog {

void ProcessCreated() { InterlockedIncrement(&g_live); }
void ProcessDestroyed() { InterlockedDecrement(&g_live); }
LONG LiveProcesses() { return Read(g_live); }

void Record(QvOp op) { InterlockedIncrement(&g_calls[static_cast<int>(op)]); }
LONG Calls(QvOp op) { return Read(g_calls[static_cast<int>(op)]); }

void RecordProcessShape(bool hadHook, LONG nodes, LONG frames, LONG firstSidechainNode) {
    InterlockedExchange(&g_lastHook, hadHook ? 1 : 0);
    InterlockedExchange(&g_lastSidechainNode, firstSidechainNode);
    InterlockedExchange(&g_lastNodes, nodes);
    InterlockedExchange(&g_lastFrames, frames);
}

void RecordBlockError() { InterlockedIncrement(&g_blockErrors); }

void RecordSidechainCall(LONG frames) {
    InterlockedIncrement(&g_sidechainCalls);
    InterlockedExchange(&g_sidechainFrames, frames);
}

LONG Query(const char* what) {
    if (what == nullptr) {
        return -1;
    }
    if (std::strncmp(what, "calls.", 6) == 0) {
        for (int i = 0; i < static_cast<int>(QvOp::Count); ++i) {
            if (std::strcmp(what + 6, kOpNames[i]) == 0) {
                return Read(g_calls[i]);
            }
        }
        return -1;
    }
    struct Entry {
        const char* name;
        volatile LONG* value;
    };
    const Entry entries[] = {{"live", &g_live},
                             {"last.hook", &g_lastHook},
                             {"last.nodes", &g_lastNodes},
                             {"last.frames", &g_lastFrames},
                             {"last.sidechainNode", &g_lastSidechainNode},
                             {"blockErrors", &g_blockErrors},
                             {"sidechainCalls", &g_sidechainCalls},
                             {"sidechainFrames", &g_sidechainFrames},
                             {"hookShape", &g_hookShape},
                             {"nullText", &g_nullText},
                             {"nullControls", &g_nullControls},
                             {"blockLength", &g_blockLength},
                             {"allocateInProcess", &g_allocateInProcess}};
    for (const Entry& entry : entries) {
        if (std::strcmp(what, entry.name) == 0) {
            return Read(*entry.value);
        }
    }
    return -1;
}

bool SetKnob(const char* what, LONG value) {
    if (what == nullptr) {
        return false;
    }
    if (std::strcmp(what, "hookShape") == 0) {
        InterlockedExchange(&g_hookShape, value);
    } else if (std::strcmp(what, "nullText") == 0) {
        InterlockedExchange(&g_nullText, value);
    } else if (std::strcmp(what, "nullControls") == 0) {
        InterlockedExchange(&g_nullControls, value);
    } else if (std::strcmp(what, "blockLength") == 0) {
        InterlockedExchange(&g_blockLength, value);
    } else if (std::strcmp(what, "allocateInProcess") == 0) {
        InterlockedExchange(&g_allocateInProcess, value);
    } else {
        return false;
    }
    return true;
}

void Reset() {
    for (volatile LONG& calls : g_calls) {
        InterlockedExchange(&calls, 0);
    }
    InterlockedExchange(&g_lastHook, -1);
    InterlockedExchange(&g_lastNodes, -1);
    InterlockedExchange(&g_lastFrames, -1);
    InterlockedExchange(&g_lastSidechainNode, -1);
    InterlockedExchange(&g_blockErrors, 0);
    InterlockedExchange(&g_sidechainCalls, 0);
    InterlockedExchange(&g_sidechainFrames, -1);
    InterlockedExchange(&g_hookShape, 0);
    InterlockedExchange(&g_nullText, 0);
    InterlockedExchange(&g_nullControls, 0);
    InterlockedExchange(&g_blockLength, 0);
    InterlockedExchange(&g_allocateInProcess, 0);
}

QvHookShape HookShape() { return static_cast<QvHookShape>(Read(g_hookShape)); }
bool NullText() { return Read(g_nullText) != 0; }
bool NullControls() { return Read(g_nullControls) != 0; }
uint32_t BlockLength() { return static_cast<uint32_t>(Read(g_blockLength)); }
bool AllocateInProcess() { return Read(g_allocateInProcess) != 0; }

}  // namespace QvTechLog
