#pragma once
// A configurable stand-in for the resampler DMO, registered in the test
// process with CoRegisterClassObject under the resampler's class id while a
// ScopedFakeResampler lives, so CoCreateInstance on an MTA thread returns it.
//
// Conversion is by nearest sample with exact counts (after T input frames,
// floor(T x out / in) output frames, plus extraFramesPerInput per input call),
// which keeps counts easy to check. Faults are set in the shared settings;
// every call is recorded there. The settings are read and written under one
// lock, so a test thread may inspect them while another converts.

#include "tests/support/ScopedMta.h"

#include <windows.h>
#include <mmreg.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct FakeResamplerSettings {
    // Faults.
    HRESULT createResult = S_OK;  // CreateInstance's answer when it fails
    HRESULT inputTypeResult = S_OK;
    HRESULT outputTypeResult = S_OK;
    HRESULT allocateResult = S_OK;
    DWORD refuseInputRate = 0;        // SetInputType/SetOutputType refuse this rate
    DWORD refuseOutputRate = 0;       // only SetOutputType refuses this rate (one direction)
    int failProcessInputAtCall = 0;   // 1-based; 0 never
    int failProcessOutputAtCall = 0;  // 1-based; 0 never
    HRESULT processFailure = E_FAIL;
    bool holdOutput = false;                 // ProcessOutput gives nothing (S_FALSE)
    bool inputFalseWhenNothingReady = true;  // ProcessInput S_FALSE when no output is ready
    int extraFramesPerInput = 0;             // negative: fewer frames than exact

    // Records.
    struct Type {
        bool input;
        GUID majortype;
        GUID subtype;
        GUID formattype;
        BOOL fixedSize;
        BOOL temporalCompression;
        ULONG sampleSize;
        ULONG formatBytes;
        WAVEFORMATEXTENSIBLE format;
    };
    int created = 0;
    std::vector<std::string> calls;  // method names in call order
    std::vector<Type> types;
    std::vector<DWORD> inputBytes;           // per ProcessInput
    std::vector<DWORD> outputMaxBytes;       // per ProcessOutput
    std::vector<const void*> inputBuffers;   // the buffer of each ProcessInput
    std::vector<const void*> outputBuffers;  // the buffer of each ProcessOutput
    int processInputCalls = 0;
    int processOutputCalls = 0;
};

class FakeResamplerState {
public:
    FakeResamplerSettings& Settings() { return settings_; }
    std::mutex& Lock() { return lock_; }
    // Fake objects made and not yet destroyed.
    std::atomic<int>& Alive() { return alive_; }

private:
    std::mutex lock_;
    std::atomic<int> alive_{0};
    FakeResamplerSettings settings_;
};

// Registers the fake for the lifetime of the object; the calling thread must
// be in the MTA. Objects made while it lives keep working after it ends.
class ScopedFakeResampler {
public:
    ScopedFakeResampler();
    ~ScopedFakeResampler();
    ScopedFakeResampler(const ScopedFakeResampler&) = delete;
    ScopedFakeResampler& operator=(const ScopedFakeResampler&) = delete;

    bool Registered() const { return cookie_ != 0; }
    // A copy of the settings and records, taken under the lock.
    FakeResamplerSettings Snapshot() const;
    // Objects made while registered that are still alive (not released).
    int Alive() const { return state_->Alive().load(); }
    // Changes the settings under the lock.
    template <typename F>
    void Configure(F change) {
        std::lock_guard<std::mutex> guard(state_->Lock());
        change(state_->Settings());
    }

private:
    std::shared_ptr<FakeResamplerState> state_;
    IUnknown* factory_ = nullptr;
    DWORD cookie_ = 0;
};
