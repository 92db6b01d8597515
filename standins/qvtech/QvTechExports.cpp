// The exports of the stand-in technology library: the two the engine uses
// and the test-only queries and knobs of QvTechLog. Nothing may throw out of
// them: the caller is another binary.

#include "standins/qvtech/QvTechBlockDc.h"
#include "standins/qvtech/QvTechEchoCanceller.h"
#include "standins/qvtech/QvTechGain.h"
#include "standins/qvtech/QvTechLog.h"
#include "standins/qvtech/QvTechPassThrough.h"
#include "standins/qvtech/QvTechSmoother.h"
#include "standins/qvtech/QvTechVoiceMixer.h"

#include <cstring>
#include <new>

namespace {

// "KOR InitFails": created, but refuses every format.
class QvTechInitFails : public QvTechProcess {
public:
    QvTechInitFails() : QvTechProcess("KOR InitFails") {}

protected:
    bool DoInit(uint32_t, uint32_t, uint32_t&) override { return false; }
    void DoProcess(TechChannelBuffer*, uint32_t, SidechainHook*) override {}
};

template <typename T>
QvTechProcess* Make() {
    return new (std::nothrow) T();
}

struct Technology {
    const char* id;
    QvTechProcess* (*make)();
};

const Technology kTechnologies[] = {
    {"KOR Gain", &Make<QvTechGain>},
    {"KOR Block64", &Make<QvTechBlockDc>},
    {"KOR BlockRate", &Make<QvTechSmoother>},
    {"KOR AEC/NR", &Make<QvTechEchoCanceller>},
    {"KOR Vesta+", &Make<QvTechVoiceMixer>},
    {"KOR InitFails", &Make<QvTechInitFails>},
    {"Sidechain Pipe", &Make<QvTechPassThrough>},
};

}  // namespace

extern "C" {

// Answers false for an unknown id and for "KOR Refuse", leaving *process
// untouched; "KOR NullProcess" answers true and stores null.
bool WINAPI KORTechCreateProcess(const char* technologyId, void** process) {
    if (technologyId == nullptr || process == nullptr) {
        return false;
    }
    if (std::strcmp(technologyId, "KOR NullProcess") == 0) {
        *process = nullptr;
        return true;
    }
    for (const Technology& technology : kTechnologies) {
        if (std::strcmp(technologyId, technology.id) == 0) {
            QvTechProcess* created = technology.make();
            if (created == nullptr) {
                return false;
            }
            *process = static_cast<TechProcess*>(created);
            return true;
        }
    }
    return false;
}

void WINAPI KORTechDestroyProcess(void* process) {
    delete static_cast<QvTechProcess*>(static_cast<TechProcess*>(process));
}

LONG WINAPI QvTechQuery(const char* what) { return QvTechLog::Query(what); }

BOOL WINAPI QvTechSetKnob(const char* what, LONG value) { return QvTechLog::SetKnob(what, value) ? TRUE : FALSE; }

void WINAPI QvTechReset() { QvTechLog::Reset(); }

}  // extern "C"
