/*
 * Forwards each step of an APO's life to the interface that owns it, with connection arrays of
 * exactly one entry. The interface pointers are used unchecked, so Ok must be true before any
 * other step. The usual order is Initialize, format checks, Lock, any number of periods, Unlock.
 * Lock and Period should get the same connections, since the buffer described at lock time is the
 * one processed.
 */
#include "standins/audioengine/ApoLockDriver.h"

namespace {

HRESULT Check(IAudioProcessingObject* apo, bool input, IAudioMediaType* opposite, IAudioMediaType* requested,
              CComPtr<IAudioMediaType>* supported) {
    IAudioMediaType* proposal = nullptr;
    const HRESULT hr = input ? apo->IsInputFormatSupported(opposite, requested, &proposal)
                             : apo->IsOutputFormatSupported(opposite, requested, &proposal);
    CComPtr<IAudioMediaType> held;
    // Attach takes over the reference the APO returned without adding one, so the proposal is
    // released even when the caller passes no supported pointer.
    held.Attach(proposal);
    if (supported) *supported = held;
    return hr;
}

}  // namespace

// Each member queries the object for its own interface and stays null when that is refused.
ApoLockDriver::ApoLockDriver(IUnknown* apo) : apo_(apo), rt_(apo), configuration_(apo) {}

HRESULT ApoLockDriver::Initialize(InitBlock& block) { return apo_->Initialize(block.Size(), block.Data()); }

HRESULT ApoLockDriver::CheckInput(IAudioMediaType* opposite, IAudioMediaType* requested,
                                  CComPtr<IAudioMediaType>* supported) {
    return Check(apo_, true, opposite, requested, supported);
}

HRESULT ApoLockDriver::CheckOutput(IAudioMediaType* opposite, IAudioMediaType* requested,
                                   CComPtr<IAudioMediaType>* supported) {
    return Check(apo_, false, opposite, requested, supported);
}

HRESULT ApoLockDriver::Lock(HostConnection& input, HostConnection& output) {
    APO_CONNECTION_DESCRIPTOR* inputs[] = {input.Descriptor()};
    APO_CONNECTION_DESCRIPTOR* outputs[] = {output.Descriptor()};
    return configuration_->LockForProcess(1, inputs, 1, outputs);
}

void ApoLockDriver::Period(HostConnection& input, HostConnection& output) {
    APO_CONNECTION_PROPERTY* inputs[] = {input.Property()};
    APO_CONNECTION_PROPERTY* outputs[] = {output.Property()};
    rt_->APOProcess(1, inputs, 1, outputs);
}

void ApoLockDriver::Period(HostConnection& input, HostConnection& output, uint32_t frames, APO_BUFFER_FLAGS flags) {
    // Only the input is set; the output's property goes in as the last period or the caller left
    // it.
    input.SetPeriod(frames, flags);
    Period(input, output);
}

HRESULT ApoLockDriver::Unlock() { return configuration_->UnlockForProcess(); }
