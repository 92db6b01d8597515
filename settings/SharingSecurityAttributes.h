#pragma once
// Security attributes for named objects that processes of other users must
// open: the audio engine's service and a tool that a user runs share mappings,
// mutexes and events. The access list gives every user the use rights of the
// object and nothing more; an OWNER RIGHTS entry withholds the owner's implicit
// right to change the security as well, so no user, the creator included, can
// change it. The attributes are not inheritable.
//
// Because the list withholds the full access that the Create* calls ask for
// when the object exists already, openers of an existing object use the
// Open* calls with the use rights below.
//
// Built on the caller's thread when constructed; the descriptor is freed with
// the object. Not for the real-time thread (it allocates).

#include <windows.h>

// Use rights per object type. A mapping: query and map for reading and
// writing. A mutex: wait for and release. An event: wait for and signal.
constexpr DWORD kSharedMappingUseRights = SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE;
constexpr DWORD kSharedMutexUseRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;
constexpr DWORD kSharedEventUseRights = SYNCHRONIZE | EVENT_MODIFY_STATE;

class SharingSecurityAttributes {
public:
    explicit SharingSecurityAttributes(DWORD useRights);
    ~SharingSecurityAttributes();
    SharingSecurityAttributes(const SharingSecurityAttributes&) = delete;
    SharingSecurityAttributes& operator=(const SharingSecurityAttributes&) = delete;

    // The attributes to pass to a Create* call, or null when the descriptor
    // could not be built (the object then gets default security and only this
    // account can open it).
    SECURITY_ATTRIBUTES* Get() { return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr; }

private:
    SECURITY_ATTRIBUTES attributes_ = {};
};
