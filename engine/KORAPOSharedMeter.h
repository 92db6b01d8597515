#pragma once
// A peak meter published to other processes: eight 32-bit float levels, one
// per channel, in the 32-byte named mapping "Global\KOR_" + display name +
// "_Meter_" + index, guarded by the mutex of that name + "_Mutex". The
// manager writes every period and keeps the highest level per channel; a
// reader (a control panel) takes the eight levels and zeroes them in one
// step, so it sees the peak since its last read. Channels past the eighth
// are not metered.
//
// Threads: OpenCreate and Close run at set-up; Update as a writer runs on the
// audio thread, never waits for the mutex (a period that finds it taken loses
// its peaks) and allocates nothing. A reader waits up to 1 ms and may resize
// its vector. One thread per object at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/KorRealtime.h"
#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORSharedMemory.h"
#include "settings/KORSharedMutex.h"

class KORAPOSharedMeter : public KORSharedMemory {
public:
    static constexpr uint32_t kLevels = 8;
    static constexpr uint32_t kBlockBytes = kLevels * sizeof(float);

    KORAPOSharedMeter() = default;
    ~KORAPOSharedMeter() override;

    // Creates or opens the meter of an endpoint (named by its display name)
    // and index (0 input, 1 output), maps it and acquires its mutex; reuses
    // what an open meter has. A display name with "\" or one that makes too
    // long an object name leaves the meter closed, traced. True when mapping,
    // view and mutex are all there.
    virtual bool OpenCreate(const KORAPOEndpointInfo& endpoint, uint32_t index);
    // A view is mapped (it may lack a mutex; Update then answers false).
    virtual bool IsOpen() const KOR_RT_SAFE;
    // Writer (read false): level i becomes levels[i] unless already higher or
    // equal; levels the vector lacks become 0; the vector is not changed.
    // Reader: levels becomes the eight stored levels, which are zeroed.
    // False when closed (a reader then gets zeros of its vector's length),
    // without a mutex, or when the mutex is taken.
    virtual bool Update(std::vector<float>& levels, bool read) KOR_RT_SAFE;

private:
    KORSharedMutex mutex_;
};
