/*
 * Both constructors end in Build, which joins owner, group and access list into one SDDL text and
 * has it converted to a descriptor. The object owns that descriptor until its destructor frees it.
 */
#include "tests/support/OtherOwnerSecurity.h"

#include <sddl.h>

OtherOwnerSecurity::OtherOwnerSecurity(const std::wstring& daclSddl, const std::wstring& ownerSid) {
    Build(daclSddl, ownerSid);
}

OtherOwnerSecurity::OtherOwnerSecurity(const SECURITY_ATTRIBUTES* like) {
    // Stays in use when like is null, has no descriptor or cannot be converted.
    std::wstring dacl = L"D:P";
    wchar_t* text = nullptr;
    if (like && like->lpSecurityDescriptor &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(like->lpSecurityDescriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr)) {
        dacl = text;
        LocalFree(text);
    }
    Build(dacl, L"S-1-5-19");
}

OtherOwnerSecurity::~OtherOwnerSecurity() {
    if (attributes_.lpSecurityDescriptor) LocalFree(attributes_.lpSecurityDescriptor);
}

void OtherOwnerSecurity::Build(const std::wstring& daclSddl, const std::wstring& ownerSid) {
    attributes_.nLength = sizeof(attributes_);
    attributes_.bInheritHandle = FALSE;
    // With the default owner and an empty list this gives O:S-1-5-19G:S-1-5-19D:P.
    const std::wstring sddl = L"O:" + ownerSid + L"G:" + ownerSid + daclSddl;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        attributes_.lpSecurityDescriptor = descriptor;
    }
}

std::wstring UniqueObjectName(const std::wstring& tag) {
    static volatile LONG counter = 0;
    // The interlocked step gives threads that ask at once different numbers; the first is 1.
    const LONG n = InterlockedIncrement(&counter);
    return L"Global\\KorApoTest_" + std::to_wstring(GetCurrentProcessId()) + L"_" + tag + L"_" + std::to_wstring(n);
}
