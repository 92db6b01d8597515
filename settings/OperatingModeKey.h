#pragma once
// Identifies an operating mode of the configuration by two tuning values, the
// operating mode proper and the speaker type, both held as narrow texts. The
// names never change, only the texts. A key is set when neither text is its
// default; keys compare by both values, byte-wise (case matters).
//
// Its text form, "ApoOpMode:" + mode + "/" + speaker type, names the
// registry value of a mode's public settings and its tuned-settings block.

#include "settings/KORUTSValue.h"
#include "settings/KORUTSValueList.h"

#include <string>

class OperatingModeKey {
public:
    static constexpr const char* kModeName = "VELQ3-Operating Mode";
    static constexpr const char* kSpeakerTypeName = "VELQ3-Speaker Type";
    static constexpr const char* kModeDefault = "VELQ3-Undefined";
    static constexpr const char* kSpeakerTypeDefault = "VELQ3-Disabled";

    OperatingModeKey();
    OperatingModeKey(const OperatingModeKey&) = default;
    OperatingModeKey& operator=(const OperatingModeKey&) = default;

    const KORUTSValue& GetMode() const { return mode_; }
    const KORUTSValue& GetSpeakerType() const { return speakerType_; }
    void SetMode(const std::string& text) { mode_.value = text; }
    void SetSpeakerType(const std::string& text) { speakerType_.value = text; }

    bool IsSet() const;

    // The list afterwards holds exactly the two key values.
    void CopyTo(KORUTSValueList& list) const;
    // Takes both texts from the list (a value's text form, so a long 3 gives
    // "3"), each its default when absent. True when the key is then set; both
    // values are overwritten either way.
    bool ReadFrom(const KORUTSValueList& list);

    std::wstring ToString() const;

    bool operator==(const OperatingModeKey& other) const;
    bool operator!=(const OperatingModeKey& other) const { return !(*this == other); }

private:
    KORUTSValue mode_;
    KORUTSValue speakerType_;
};
