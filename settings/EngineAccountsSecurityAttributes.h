#pragma once
// Security attributes for named objects that only the audio engine's accounts
// may use: SYSTEM, LocalService (which the Windows audio engine runs as) and
// the account of this process, so that any host of the module can talk to
// itself. The capture pipe is made with them: its audio comes from a
// microphone and feeds render chains, so no other account may read or feed
// it. The object is owned by this process's account; the list is protected
// (no inherited entries) and not inheritable.
//
// Also the checks that a pipe's peer runs under one of those accounts. All of
// it allocates and runs at set-up or on a pipe thread, never on the audio
// thread.

#include <windows.h>

#include <vector>

class EngineAccountsSecurityAttributes {
public:
    // Each of the three accounts gets the rights given.
    explicit EngineAccountsSecurityAttributes(DWORD rights);
    ~EngineAccountsSecurityAttributes();
    EngineAccountsSecurityAttributes(const EngineAccountsSecurityAttributes&) = delete;
    EngineAccountsSecurityAttributes& operator=(const EngineAccountsSecurityAttributes&) = delete;

    // Null when the descriptor could not be built; a caller then creates
    // nothing rather than fall back to default security.
    SECURITY_ATTRIBUTES* Get() { return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr; }

    // SYSTEM, LocalService or this process's account. False for null.
    static bool IsEngineAccount(PSID sid);
    // Whether the process runs under one of the engine accounts (its token's
    // user). False when the process or its token cannot be opened.
    static bool ProcessRunsAsEngineAccount(DWORD processId);
    // Whether a kernel object's owner is an engine account or the default
    // owner this process gives its objects (its account, or Administrators
    // for an elevated administrator). Wine leaves an object created with
    // default security without an owner: it counts as this process's own
    // when ownerlessIsOwn, and as foreign otherwise. False when the owner
    // cannot be read (the handle needs READ_CONTROL).
    static bool OwnedByEngineAccount(HANDLE object, bool ownerlessIsOwn);
    // The user of this process's token, as a self-relative SID in a buffer;
    // empty on failure.
    static std::vector<unsigned char> CurrentUserSid();

private:
    SECURITY_ATTRIBUTES attributes_ = {};
};
