/*
 * Leaves the samples as they came, which is enough because the base accepts only one list as both
 * input and output.
 */
#include "standins/qvtech/QvTechPassThrough.h"

QvTechPassThrough::QvTechPassThrough() : QvTechProcess("Sidechain Pipe") {}

bool QvTechPassThrough::DoInit(uint32_t /*channels*/, uint32_t sampleRate, uint32_t& blockFrames) {
    blockFrames = 0;
    return sampleRate > 0;
}

void QvTechPassThrough::DoProcess(TechChannelBuffer* /*list*/, uint32_t /*frames*/, SidechainHook* /*hook*/) {}
