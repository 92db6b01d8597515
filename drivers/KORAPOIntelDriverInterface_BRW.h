#pragma once
// Client of the Broadwell-generation Intel audio DSP driver: finds the
// driver's device interface, opens it, announces itself once with a
// set-status request, and asks the DSP module 9 for its identity and for the
// parameters that tell which DSP effects are active.
//
// One object is created, used and destroyed by one thread inside one
// effects-list request; it has no lock and caches nothing. Every request is a
// synchronous DeviceIoControl that blocks until the driver answers. A
// parameter request allocates its 64017-byte block on the heap for the
// request only. The system calls go through BroadwellDriverCallTable().
// Nothing throws out of the constructor or any query; failures are traced.

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>

class KORAPOIntelDriverInterface_BRW final {
public:
    // *result: S_OK when a driver interface opened, E_FAIL otherwise (the
    // object is then only to be destroyed).
    explicit KORAPOIntelDriverInterface_BRW(HRESULT* result);
    ~KORAPOIntelDriverInterface_BRW();
    KORAPOIntelDriverInterface_BRW(const KORAPOIntelDriverInterface_BRW&) = delete;
    KORAPOIntelDriverInterface_BRW& operator=(const KORAPOIntelDriverInterface_BRW&) = delete;

    // The module's identity texts. True when the request succeeded and the
    // status is not negative; the texts are empty otherwise. *status is left
    // alone when the request itself fails.
    bool GetModuleInfo(int32_t* status, std::string& firstText, std::string& secondText);
    // Announces the client. True when the request succeeded and the status
    // is not negative.
    bool SetStatus(int32_t* status);
    // Reads size bytes (at most 64000) of a parameter into out; bytes the
    // driver did not write read as 0. True when the request succeeded,
    // whatever the status.
    bool GetParameter(int32_t* status, uint32_t parameterId, void* out, uint32_t size);

    bool HasSpeakerProtection();
    bool HasEqualizer();
    bool HasBassBoost();
    bool HasVirtualSurround();
    bool HasLoudnessEqualizer();
    bool HasSpeakerProtectionEx();

private:
    // The one slot of the object's table; nothing calls it.
    virtual void Reserved() {}

    // True when the parameter request succeeded with status 0 and every
    // 32-bit word at the given byte offsets is non-zero.
    bool TestWords(uint32_t parameterId, uint32_t size, std::initializer_list<uint32_t> offsets);

    HANDLE device_ = INVALID_HANDLE_VALUE;
    uint32_t moduleId_ = 0;
};
