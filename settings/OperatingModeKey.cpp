/*
 * Keeps two named text values as one key, exchanges them with a value list and joins them into one
 * text.
 */
#include "settings/OperatingModeKey.h"

namespace {

std::string TextOrDefault(const KORUTSValueList& list, const char* name, const char* defaultText) {
    const KORUTSValue* found = list.Find(name);
    // The default stands in only for a missing entry. An entry that is present but holds no value
    // gives "", which differs from the default and so counts as set.
    return found ? found->GetValueText() : std::string(defaultText);
}

}  // namespace

OperatingModeKey::OperatingModeKey()
    : mode_(kModeName, std::string(kModeDefault)), speakerType_(kSpeakerTypeName, std::string(kSpeakerTypeDefault)) {}

bool OperatingModeKey::IsSet() const {
    return !mode_.ValueTextEquals(kModeDefault) && !speakerType_.ValueTextEquals(kSpeakerTypeDefault);
}

void OperatingModeKey::CopyTo(KORUTSValueList& list) const {
    list.clear();
    list.SetValue(mode_);
    list.SetValue(speakerType_);
}

bool OperatingModeKey::ReadFrom(const KORUTSValueList& list) {
    // Only the value is replaced; the name given in the constructor stays, and SetValue and the
    // comparison rely on it.
    mode_.value = TextOrDefault(list, kModeName, kModeDefault);
    speakerType_.value = TextOrDefault(list, kSpeakerTypeName, kSpeakerTypeDefault);
    return IsSet();
}

std::wstring OperatingModeKey::ToString() const {
    return L"ApoOpMode:" + mode_.GetValueTextW() + L"/" + speakerType_.GetValueTextW();
}

bool OperatingModeKey::operator==(const OperatingModeKey& other) const {
    return mode_ == other.mode_ && speakerType_ == other.speakerType_;
}
