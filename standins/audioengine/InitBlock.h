#pragma once
// The data block an engine hands to IAudioProcessingObject::Initialize:
// APOInitSystemEffects (36 bytes), APOInitSystemEffects2 (64 bytes), or raw
// bytes of any size whose leading fields are filled as far as they fit. The
// block keeps a reference to the store and the collection it names, so the
// pointers in it stay valid for its life. Set-up threads only.

#include "platform/AudioEngineApo.h"
#include "platform/KorAtlBase.h"

#include <cstdint>
#include <vector>

class InitBlock {
public:
    // cbSize 36; the device is item 0 of the collection.
    static InitBlock SystemEffects(IPropertyStore* fxStore, IMMDeviceCollection* devices);
    // cbSize 64, with the software I/O device's index, the processing mode
    // and the discovery flag.
    static InitBlock SystemEffects2(IPropertyStore* fxStore, IMMDeviceCollection* devices, UINT softwareIoDevice,
                                    const GUID& mode, bool discoveryOnly);
    // size bytes: an APOInitSystemEffects2 cut to size, zero beyond 64.
    static InitBlock Raw(UINT32 size, IPropertyStore* fxStore, IMMDeviceCollection* devices);

    UINT32 Size() const { return static_cast<UINT32>(bytes_.size()); }
    BYTE* Data() { return bytes_.empty() ? nullptr : bytes_.data(); }

private:
    InitBlock(UINT32 size, const APOInitSystemEffects2& fields, IPropertyStore* fxStore, IMMDeviceCollection* devices);

    std::vector<BYTE> bytes_;
    CComPtr<IPropertyStore> fxStore_;
    CComPtr<IMMDeviceCollection> devices_;
};
