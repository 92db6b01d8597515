/*
 * Publishes peak levels through a named block of shared memory and a named mutex. OpenCreate
 * derives both names, maps the block and acquires the mutex; Update then either merges new peaks
 * into the block or takes the stored ones and clears them. Both directions do their whole pass
 * under the mutex, so a peak cannot slip in between a reader's copy and its reset.
 */
#include "engine/KORAPOSharedMeter.h"

#include <algorithm>
#include <cstring>

#include "settings/DebugTrace.h"

namespace {

constexpr DWORD kWriterWaitMs = 0;
constexpr DWORD kReaderWaitMs = 1;

}  // namespace

KORAPOSharedMeter::~KORAPOSharedMeter() = default;

bool KORAPOSharedMeter::OpenCreate(const KORAPOEndpointInfo& endpoint, uint32_t index) {
    KOR_ASSERT_NOT_IN_PERIOD();
    const std::wstring& displayName = endpoint.displayName;
    // For display name "Speakers" and index 0 this gives "Global\KOR_Speakers_Meter_0", and the
    // mutex adds "_Mutex". The mutex name is the longer one, so checking its length covers both.
    const std::wstring mappingName = L"Global\\KOR_" + displayName + L"_Meter_" + std::to_wstring(index);
    const std::wstring mutexName = mappingName + L"_Mutex";
    // A "\" would put the object in another namespace or fail; names are at
    // most MAX_PATH characters with the terminator.
    if (displayName.find(L'\\') != std::wstring::npos || mutexName.size() >= MAX_PATH) {
        DebugTraceW(KOR_TRACE_SITE("KORAPOSharedMeter::OpenCreate"), L"Meter name refused, meter stays closed: %s\n",
                    mappingName.c_str());
        return false;
    }

    if (!Create(mappingName.c_str(), kBlockBytes, false)) return false;
    // A view that is already mapped is kept together with its mutex, so calling this again on an
    // open meter does not map it twice.
    if (!View()) {
        if (!MapView()) {
            Close();
            return false;
        }
        // The mutex always belongs to the mapping that is open.
        mutex_.Close();
    }
    return mutex_.Acquire(mutexName, KOR_TRACE_SITE("KORAPOSharedMeter::OpenCreate"));
}

bool KORAPOSharedMeter::IsOpen() const { return View() != nullptr; }

bool KORAPOSharedMeter::Update(std::vector<float>& levels, bool read) {
    unsigned char* block = static_cast<unsigned char*>(View());
    if (!block || !mutex_.IsOpen()) {
        if (read) std::fill(levels.begin(), levels.end(), 0.0f);
        return false;
    }
    // On a time-out the vector is left as it was, so a reader still holds the levels of its
    // previous read.
    if (!mutex_.Wait(read ? kReaderWaitMs : kWriterWaitMs)) return false;

    // A block that another process made smaller is metered as far as it goes.
    const uint32_t stored = std::min(kLevels, ViewSize() / static_cast<uint32_t>(sizeof(float)));
    if (read) {
        // All eight levels start at 0, so a smaller block, say 16 bytes with four levels, leaves
        // the last four silent.
        levels.assign(kLevels, 0.0f);
        const float zero = 0.0f;
        for (uint32_t i = 0; i < stored; ++i) {
            std::memcpy(&levels[i], block + i * sizeof(float), sizeof(float));
            std::memcpy(block + i * sizeof(float), &zero, sizeof(float));
        }
    } else {
        for (uint32_t i = 0; i < stored; ++i) {
            float level = 0.0f;
            std::memcpy(&level, block + i * sizeof(float), sizeof(float));
            // Slots past the caller's channels are cleared: a stereo writer sets slots 2 to 7 to
            // 0.
            if (i >= levels.size()) {
                level = 0.0f;
            } else if (!(level >= levels[i])) {
                // A stored 0.5 gives way to 0.8 but stays against 0.3. The negated comparison also
                // replaces a stored NaN, which would otherwise never compare as lower and would
                // stick.
                level = levels[i];
            }
            std::memcpy(block + i * sizeof(float), &level, sizeof(float));
        }
    }
    mutex_.Release();
    return true;
}
