#pragma once
// The control description record of the technology library. A technology
// process hands out an array of these from its GetControls slot; the records
// and the strings they point at belong to the process and stay valid only
// until that call returns, so the engine copies them at once.
//
// This header is shared by the engine and by whatever stands in for the
// library: the layout is the library's 32-bit ABI (28 bytes, little-endian)
// and must not change.

#include <cstddef>
#include <cstdint>

struct TechControlInfo {
    const char* name;     // NUL-terminated control name
    int32_t firstValue;   // passed through unchanged; meaning is the library's
    int32_t secondValue;  // passed through unchanged; meaning is the library's
    int32_t reserved;     // not read
    int32_t labelCount;   // entries in labels
    const char** labels;  // labelCount NUL-terminated texts, or null when there are none
    int32_t type;         // control type code; 2 is a percentage control (scale 100)
};

static_assert(sizeof(void*) == 4, "the technology library's records are 32-bit");
static_assert(sizeof(TechControlInfo) == 28, "TechControlInfo is a 28-byte record");
static_assert(offsetof(TechControlInfo, name) == 0, "TechControlInfo layout");
static_assert(offsetof(TechControlInfo, firstValue) == 4, "TechControlInfo layout");
static_assert(offsetof(TechControlInfo, secondValue) == 8, "TechControlInfo layout");
static_assert(offsetof(TechControlInfo, reserved) == 12, "TechControlInfo layout");
static_assert(offsetof(TechControlInfo, labelCount) == 16, "TechControlInfo layout");
static_assert(offsetof(TechControlInfo, labels) == 20, "TechControlInfo layout");
static_assert(offsetof(TechControlInfo, type) == 24, "TechControlInfo layout");
