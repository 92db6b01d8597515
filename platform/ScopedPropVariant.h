#pragma once
// Owns one PROPVARIANT and clears it (PropVariantClear) when it goes or is
// received into again, so strings and vectors a property store hands out are
// freed on every path.

#include <windows.h>
#include <propidl.h>

class ScopedPropVariant {
public:
    ScopedPropVariant() { PropVariantInit(&value_); }
    ~ScopedPropVariant() { PropVariantClear(&value_); }
    ScopedPropVariant(const ScopedPropVariant&) = delete;
    ScopedPropVariant& operator=(const ScopedPropVariant&) = delete;

    const PROPVARIANT& get() const { return value_; }
    // For out-parameters: clears what it held first.
    PROPVARIANT* Receive() {
        PropVariantClear(&value_);
        return &value_;
    }

private:
    PROPVARIANT value_;
};
