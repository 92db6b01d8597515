/*
 * Builds a security descriptor from an SDDL text naming SYSTEM, LocalService and the current user,
 * and answers whether a SID, a process or a kernel object belongs to those accounts. The
 * constructor and the checks both get the current user from the process token through
 * CurrentUserSid, so they agree on who "self" is. Each failed system call ends in a null
 * descriptor, an empty SID or false, so an error never counts as a match.
 */
#include "settings/EngineAccountsSecurityAttributes.h"

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <string>

#include "platform/ScopedHandle.h"

namespace {

// The user SID of a token, copied out of its TOKEN_USER record.
std::vector<unsigned char> TokenUserSid(HANDLE token) {
    DWORD bytes = 0;
    // This first call is expected to fail; it only reports the size needed. The record has
    // variable length because the SID follows the structure.
    GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    if (bytes == 0) return {};
    std::vector<unsigned char> record(bytes);
    if (!GetTokenInformation(token, TokenUser, record.data(), bytes, &bytes)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(record.data())->User.Sid;
    if (!IsValidSid(sid)) return {};
    const DWORD length = GetLengthSid(sid);
    // User.Sid points into record, which is freed on return, so the caller needs its own copy.
    std::vector<unsigned char> copy(length);
    if (!CopySid(length, copy.data(), sid)) return {};
    return copy;
}

// The default owner this process gives the objects it creates.
bool IsProcessDefaultOwner(PSID sid) {
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return false;
    // Room for the structure and the largest possible SID, so no size query is needed; the
    // alignment suits the pointer inside TOKEN_OWNER.
    alignas(8) BYTE record[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
    DWORD bytes = 0;
    if (!GetTokenInformation(token.get(), TokenOwner, record, sizeof(record), &bytes)) return false;
    const PSID owner = reinterpret_cast<TOKEN_OWNER*>(record)->Owner;
    return owner && EqualSid(owner, sid);
}

}  // namespace

bool EngineAccountsSecurityAttributes::OwnedByEngineAccount(HANDLE object, bool ownerlessIsOwn) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // owner points into descriptor, so it must be judged before LocalFree releases that memory.
    const bool engine = owner ? IsEngineAccount(owner) || IsProcessDefaultOwner(owner) : ownerlessIsOwn;
    LocalFree(descriptor);
    return engine;
}

EngineAccountsSecurityAttributes::EngineAccountsSecurityAttributes(DWORD rights) {
    attributes_.nLength = sizeof(attributes_);
    attributes_.bInheritHandle = FALSE;

    std::vector<unsigned char> own = CurrentUserSid();
    wchar_t* ownText = nullptr;
    // Leaving early keeps lpSecurityDescriptor null, which makes Get return null.
    if (own.empty() || !ConvertSidToStringSidW(own.data(), &ownText)) return;
    const std::wstring self(ownText);
    LocalFree(ownText);

    wchar_t mask[16];
    // Rights of 0x00120089 become "0x00120089", ten characters, which fit the 16 with their
    // terminator.
    _snwprintf(mask, sizeof(mask) / sizeof(mask[0]), L"0x%08lX", static_cast<unsigned long>(rights));
    mask[sizeof(mask) / sizeof(mask[0]) - 1] = L'\0';
    const std::wstring sddl =
        L"O:" + self + L"D:P(A;;" + mask + L";;;SY)(A;;" + mask + L";;;LS)(A;;" + mask + L";;;" + self + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        // The conversion allocates the descriptor with LocalAlloc; this object owns it from here
        // and the destructor frees it, so the pointer from Get must not outlive the object.
        attributes_.lpSecurityDescriptor = descriptor;
    }
}

EngineAccountsSecurityAttributes::~EngineAccountsSecurityAttributes() {
    if (attributes_.lpSecurityDescriptor) LocalFree(attributes_.lpSecurityDescriptor);
}

std::vector<unsigned char> EngineAccountsSecurityAttributes::CurrentUserSid() {
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return {};
    return TokenUserSid(token.get());
}

bool EngineAccountsSecurityAttributes::IsEngineAccount(PSID sid) {
    if (!sid || !IsValidSid(sid)) return false;
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinLocalServiceSid)) return true;
    std::vector<unsigned char> own = CurrentUserSid();
    // If the own SID cannot be read, only the two system accounts above are accepted.
    return !own.empty() && EqualSid(sid, own.data());
}

bool EngineAccountsSecurityAttributes::ProcessRunsAsEngineAccount(DWORD processId) {
    // The limited right is enough to open the token and is granted in more cases than full query
    // access.
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return false;
    ScopedHandle token;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, token.Receive())) return false;
    std::vector<unsigned char> sid = TokenUserSid(token.get());
    return !sid.empty() && IsEngineAccount(sid.data());
}
