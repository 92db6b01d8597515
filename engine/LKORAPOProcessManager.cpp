/*
 * Answers every call with a failure code after tracing its arguments, and keeps no state between
 * calls. No method does any audio work or writes through a pointer it is given, so callers get
 * neither output nor a latency from it.
 */
#include "engine/LKORAPOProcessManager.h"

#include "settings/DebugTrace.h"

HRESULT LKORAPOProcessManager::SetEndpoint(IMMDevice* spEndpoint, IPropertyStore* spPropStore, APO_FX_Type apoloc) {
    DebugTrace(KOR_TRACE_SITE("LKORAPOProcessManager::SetEndpoint"), "spEndpoint=0x%p, spPropStore=0x%p, apoloc=%d\n",
               static_cast<void*>(spEndpoint), static_cast<void*>(spPropStore), static_cast<int>(apoloc));
    return E_FAIL;
}

HRESULT LKORAPOProcessManager::Initialize(unsigned int chIn, unsigned int chOut, unsigned int nSampleRate, int loc) {
    DebugTrace(KOR_TRACE_SITE("LKORAPOProcessManager::Initialize"), "chIn=%d, chOut=%d, nSampleRate=%d, loc=%d\n", chIn,
               chOut, nSampleRate, loc);
    return E_FAIL;
}

HRESULT LKORAPOProcessManager::Process(float* pInput, unsigned int* nFramesIn, float* pOutput,
                                       unsigned int* nFramesOut) {
    // The frame counts are traced as addresses and not dereferenced, so null pointers are accepted
    // here.
    DebugTrace(KOR_TRACE_SITE("LKORAPOProcessManager::Process"),
               "pInput=0x%p, nFramesIn=0x%p, pOutput=0x%p, nFramesOut=0x%p\n", static_cast<void*>(pInput),
               static_cast<void*>(nFramesIn), static_cast<void*>(pOutput), static_cast<void*>(nFramesOut));
    return E_FAIL;
}

HRESULT LKORAPOProcessManager::GetLatency(LONGLONG* latency) {
    // Null is turned away first because the trace below dereferences the pointer; the value it
    // prints is the one the caller left there.
    if (!latency) {
        DebugTrace(KOR_TRACE_SITE("LKORAPOProcessManager::GetLatency"), "latency=0x%p\n", static_cast<void*>(latency));
        return E_POINTER;
    }
    DebugTrace(KOR_TRACE_SITE("LKORAPOProcessManager::GetLatency"), "latency=0x%p, *latency=%I64d\n",
               static_cast<void*>(latency), *latency);
    return E_FAIL;
}
