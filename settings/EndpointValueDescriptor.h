#pragma once
// The table of the 13 endpoint values that KORAPOEndpointInfo::Load reads.
// A row names a registry value (a property key in text form), the field it
// fills and its default. Flags: a non-zero low byte puts the value in the
// Properties key (and lets the alternate key supply it); zero puts it in the
// FxProperties key. A non-zero high byte lets the default fill the field when
// it is still empty after all keys were read.

#include "settings/KORAPOEndpointInfo.h"

#include <cstdint>
#include <string>

enum class EndpointValueDefault : uint8_t {
    kEmpty,
    kSettingsKey,        // "Software\Korvant\APO\" + the endpoint GUID's text
    kProgramDataFolder,  // GetProgramDataFolder
    kConfigurationFile,  // GetDefaultConfigurationFilePath
    kSystemEffectsOff,   // "1"
};

struct EndpointValueDescriptor {
    uint16_t flags;
    const wchar_t* valueName;
    // The field a Properties row fills; null for the FxProperties rows, which
    // fill the loader's own texts (row 8 the system-effects text, rows 9 to 12
    // the four effect class ids in effectClsids order).
    std::wstring KORAPOEndpointInfo::*field;
    EndpointValueDefault defaultValue;
};

constexpr uint16_t kEndpointValueInProperties = 0x0001;
constexpr uint16_t kEndpointValueHasDefault = 0x0100;

constexpr int kEndpointValueCount = 13;
// The first FxProperties row; the rest follow it.
constexpr int kEndpointFxRow = 8;

extern const EndpointValueDescriptor kEndpointValues[kEndpointValueCount];

inline bool InPropertiesKey(const EndpointValueDescriptor& row) { return (row.flags & 0x00FF) != 0; }
inline bool HasDefault(const EndpointValueDescriptor& row) { return (row.flags & 0xFF00) != 0; }
