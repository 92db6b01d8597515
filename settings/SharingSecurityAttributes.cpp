#include "settings/SharingSecurityAttributes.h"

#include <sddl.h>

#include <cwchar>

SharingSecurityAttributes::SharingSecurityAttributes(DWORD useRights) {
    attributes_.nLength = sizeof(attributes_);
    attributes_.bInheritHandle = FALSE;

    // Protected list (no inherited entries): everyone (WD) and the owner
    // (OW, which replaces the owner's implicit READ_CONTROL and WRITE_DAC) get
    // the use rights only.
    wchar_t sddl[96];
    _snwprintf(sddl, sizeof(sddl) / sizeof(sddl[0]), L"D:P(A;;0x%08lX;;;WD)(A;;0x%08lX;;;OW)",
               static_cast<unsigned long>(useRights), static_cast<unsigned long>(useRights));
    sddl[sizeof(sddl) / sizeof(sddl[0]) - 1] = L'\0';

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        attributes_.lpSecurityDescriptor = descriptor;
    }
}

SharingSecurityAttributes::~SharingSecurityAttributes() {
    if (attributes_.lpSecurityDescriptor) LocalFree(attributes_.lpSecurityDescriptor);
}
