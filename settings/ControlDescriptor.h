#pragma once
// A control description written by the engine's own processes (the downmix):
// the technology library's record followed by an explicit scale, so a process
// can state the scale instead of having it derived from the type code.

#include <cstddef>
#include <cstdint>

struct ControlDescriptor {
    const char* name;
    int32_t firstValue;
    int32_t secondValue;
    int32_t reserved;  // not read
    int32_t labelCount;
    const char** labels;  // labelCount texts, or null
    int32_t type;
    float scale;
};

static_assert(sizeof(ControlDescriptor) == 32, "ControlDescriptor is a 32-byte record");
static_assert(offsetof(ControlDescriptor, type) == 24, "ControlDescriptor layout");
static_assert(offsetof(ControlDescriptor, scale) == 28, "ControlDescriptor layout");
