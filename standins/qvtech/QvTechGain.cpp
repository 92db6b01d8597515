/*
 * Scales samples in place by one factor, worked out anew for each block from three control values.
 * The base class passes names and values to the Do* accessors, which match names exactly and store
 * only values they accept, so DoProcess uses the fields without checking them again. Integers and
 * text take separate routes: Polarity is reached only as text, Gain and Enable only as integers.
 */
#include "standins/qvtech/QvTechGain.h"

#include <cstring>

namespace {

// The position in this array is the stored polarity, so the order decides which label inverts.
const char* kPolarityLabels[] = {"Normal", "Inverted"};

// name, first and second value (the range), unused, label count, labels, type
TechControlInfo kGainControls[] = {
    {"Gain", 0, 400, 0, 0, nullptr, 2},
    {"Polarity", 0, 1, 0, 2, kPolarityLabels, 1},
    {"Enable", 0, 1, 0, 0, nullptr, 0},
};

}  // namespace

QvTechGain::QvTechGain() : QvTechProcess("KOR Gain") {}

// The caller receives a pointer to the static table, not a copy to free.
int32_t QvTechGain::DoGetControls(TechControlInfo** records) {
    *records = kGainControls;
    return static_cast<int32_t>(sizeof(kGainControls) / sizeof(kGainControls[0]));
}

// A value out of range answers false and leaves the old one in force.
bool QvTechGain::DoSetInt(const char* control, int32_t value) {
    if (std::strcmp(control, "Gain") == 0 && value >= 0 && value <= 400) {
        gainPercent_ = value;
        return true;
    }
    if (std::strcmp(control, "Enable") == 0 && (value == 0 || value == 1)) {
        enable_ = value;
        return true;
    }
    return false;
}

bool QvTechGain::DoSetText(const char* control, const char* text) {
    if (std::strcmp(control, "Polarity") != 0) {
        return false;
    }
    for (int32_t i = 0; i < 2; ++i) {
        if (std::strcmp(text, kPolarityLabels[i]) == 0) {
            polarity_ = i;
            return true;
        }
    }
    return false;
}

bool QvTechGain::DoGetInt(const char* control, int32_t* value) {
    if (std::strcmp(control, "Gain") == 0) {
        *value = gainPercent_;
        return true;
    }
    if (std::strcmp(control, "Enable") == 0) {
        *value = enable_;
        return true;
    }
    return false;
}

bool QvTechGain::DoGetText(const char* control, const char** text) {
    if (std::strcmp(control, "Polarity") != 0) {
        return false;
    }
    *text = kPolarityLabels[polarity_];
    return true;
}

bool QvTechGain::DoInit(uint32_t /*channels*/, uint32_t sampleRate, uint32_t& blockFrames) {
    blockFrames = 0;
    return sampleRate > 0;
}

void QvTechGain::DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* /*hook*/) {
    if (enable_ == 0) {
        return;
    }
    // For example, 50 percent with inverted polarity gives 50 / 100 * -1 = -0.5.
    const float gain = static_cast<float>(gainPercent_) / 100.0f * (polarity_ == 1 ? -1.0f : 1.0f);
    for (TechChannelBuffer* node = list; node != nullptr; node = node->next) {
        if (node->samples == nullptr) {
            continue;
        }
        for (uint32_t i = 0; i < frames; ++i) {
            node->samples[i] *= gain;
        }
    }
}
