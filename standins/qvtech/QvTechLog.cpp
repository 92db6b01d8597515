/*
 * Keeps process-wide counters and knobs in atomics at file scope, shared by every process in the
 * library. Processes write the counters through the Record functions and read the knobs while they
 * run; a test reads both by name through Query and changes knobs through SetKnob. Reset puts
 * everything but the live count back to its starting value, so one test does not see the numbers
 * of another.
 */
#include "standins/qvtech/QvTechLog.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<LONG> g_live{0};
std::atomic<LONG> g_calls[static_cast<int>(QvOp::Count)] = {};
// In the values that start at -1, it means that nothing has been recorded yet; 0 is a real answer,
// such as a call without a hook.
std::atomic<LONG> g_lastHook{-1};
std::atomic<LONG> g_lastNodes{-1};
std::atomic<LONG> g_lastFrames{-1};
std::atomic<LONG> g_lastSidechainNode{-1};
std::atomic<LONG> g_blockErrors{0};
std::atomic<LONG> g_sidechainCalls{0};
std::atomic<LONG> g_sidechainFrames{-1};
std::atomic<LONG> g_hookShape{0};
std::atomic<LONG> g_nullText{0};
std::atomic<LONG> g_nullControls{0};
std::atomic<LONG> g_blockLength{0};
std::atomic<LONG> g_allocateInProcess{0};

// Indexed by QvOp, so the order must follow the enumeration. The assertion below catches a missing
// name but not two swapped ones.
const char* const kOpNames[] = {"GetBlockLength", "GetControls",   "SetInt", "SetText", "GetInt",
                                "GetText",        "CopyStateFrom", "Init",   "Process"};
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) == static_cast<int>(QvOp::Count), "one name per operation");

LONG Read(const std::atomic<LONG>& value) { return value.load(); }

}  // namespace

namespace QvTechLog {

// Called from the base constructor and destructor of the processes, which keeps the count balanced
// whatever the derived type.
void ProcessCreated() { ++g_live; }
void ProcessDestroyed() { --g_live; }
LONG LiveProcesses() { return Read(g_live); }

void Record(QvOp op) { ++g_calls[static_cast<int>(op)]; }
LONG Calls(QvOp op) { return Read(g_calls[static_cast<int>(op)]); }

// Each value is stored on its own, so a query made during a Process call can see a mixture of two
// calls.
void RecordProcessShape(bool hadHook, LONG nodes, LONG frames, LONG firstSidechainNode) {
    g_lastHook.store(hadHook ? 1 : 0);
    g_lastSidechainNode.store(firstSidechainNode);
    g_lastNodes.store(nodes);
    g_lastFrames.store(frames);
}

void RecordBlockError() { ++g_blockErrors; }

void RecordSidechainCall(LONG frames) {
    ++g_sidechainCalls;
    g_sidechainFrames.store(frames);
}

LONG Query(const char* what) {
    if (what == nullptr) {
        return -1;
    }
    // The six characters of the prefix are skipped and the rest is looked up: "calls.Init"
    // compares "Init" and reads index 7.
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
        std::atomic<LONG>* value;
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
    // The same -1 comes back for "last.hook" before the first Process call, so the answer alone
    // does not tell an unknown name from an empty record.
    return -1;
}

// Only knobs can be set; the name of a counter answers false. Values are stored without a range
// check.
bool SetKnob(const char* what, LONG value) {
    if (what == nullptr) {
        return false;
    }
    if (std::strcmp(what, "hookShape") == 0) {
        g_hookShape.store(value);
    } else if (std::strcmp(what, "nullText") == 0) {
        g_nullText.store(value);
    } else if (std::strcmp(what, "nullControls") == 0) {
        g_nullControls.store(value);
    } else if (std::strcmp(what, "blockLength") == 0) {
        g_blockLength.store(value);
    } else if (std::strcmp(what, "allocateInProcess") == 0) {
        g_allocateInProcess.store(value);
    } else {
        return false;
    }
    return true;
}

// g_live is left alone because processes that still exist will decrement it later, and a cleared
// count would then go below zero.
void Reset() {
    for (std::atomic<LONG>& calls : g_calls) {
        calls.store(0);
    }
    g_lastHook.store(-1);
    g_lastNodes.store(-1);
    g_lastFrames.store(-1);
    g_lastSidechainNode.store(-1);
    g_blockErrors.store(0);
    g_sidechainCalls.store(0);
    g_sidechainFrames.store(-1);
    g_hookShape.store(0);
    g_nullText.store(0);
    g_nullControls.store(0);
    g_blockLength.store(0);
    g_allocateInProcess.store(0);
}

// A number outside the enumeration matches no case in CallSidechainHook and so acts like Normal.
QvHookShape HookShape() { return static_cast<QvHookShape>(Read(g_hookShape)); }
bool NullText() { return Read(g_nullText) != 0; }
bool NullControls() { return Read(g_nullControls) != 0; }
uint32_t BlockLength() { return static_cast<uint32_t>(Read(g_blockLength)); }
bool AllocateInProcess() { return Read(g_allocateInProcess) != 0; }

}  // namespace QvTechLog
