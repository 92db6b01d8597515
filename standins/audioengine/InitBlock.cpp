/*
 * Assembles an initialisation block by filling the larger structure first and then copying as much
 * of it as the requested size holds. The three factories differ in size and in which fields they
 * set, and share one constructor.
 */
#include "standins/audioengine/InitBlock.h"

#include <algorithm>
#include <cstring>

namespace {

APOInitSystemEffects2 Fields(UINT32 size, IPropertyStore* fxStore, IMMDeviceCollection* devices) {
    // Value-initialised, so a field that no factory sets reaches the APO as zero.
    APOInitSystemEffects2 fields{};
    fields.APOInit.cbSize = size;
    fields.pAPOSystemEffectsProperties = fxStore;
    fields.pDeviceCollection = devices;
    return fields;
}

}  // namespace

InitBlock::InitBlock(UINT32 size, const APOInitSystemEffects2& fields, IPropertyStore* fxStore,
                     IMMDeviceCollection* devices)
    : bytes_(size, 0), fxStore_(fxStore), devices_(devices) {
    // Copies the smaller of the two sizes: a Raw block of 40 bytes gets the first 40 of the
    // structure, one of 100 gets 64 and keeps 36 zeros.
    std::memcpy(bytes_.data(), &fields, std::min<size_t>(size, sizeof(fields)));
}

InitBlock InitBlock::SystemEffects(IPropertyStore* fxStore, IMMDeviceCollection* devices) {
    return InitBlock(sizeof(APOInitSystemEffects), Fields(sizeof(APOInitSystemEffects), fxStore, devices), fxStore,
                     devices);
}

InitBlock InitBlock::SystemEffects2(IPropertyStore* fxStore, IMMDeviceCollection* devices, UINT softwareIoDevice,
                                    const GUID& mode, bool discoveryOnly) {
    APOInitSystemEffects2 fields = Fields(sizeof(APOInitSystemEffects2), fxStore, devices);
    fields.nSoftwareIoDeviceInCollection = softwareIoDevice;
    fields.AudioProcessingMode = mode;
    fields.InitializeForDiscoveryOnly = discoveryOnly ? TRUE : FALSE;
    return InitBlock(sizeof(fields), fields, fxStore, devices);
}

InitBlock InitBlock::Raw(UINT32 size, IPropertyStore* fxStore, IMMDeviceCollection* devices) {
    return InitBlock(size, Fields(size, fxStore, devices), fxStore, devices);
}
