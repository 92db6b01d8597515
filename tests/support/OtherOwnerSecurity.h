#pragma once
// Security attributes that make a named object look created by another
// account: owner and group LocalService (S-1-5-19). Wine checks this process
// against such an object's access list as Windows checks a foreign user; the
// owner of an object always gets through, so objects of our own cannot show
// this.
//
// Also: unique names for named objects, so that tests sharing one Wine prefix
// never meet each other's objects.

#include <windows.h>

#include <string>

class OtherOwnerSecurity {
public:
    // With the access list given as SDDL text ("D:P(A;;0x7;;;WD)"; "D:P" for
    // an empty list that grants nothing), and another owner than LocalService
    // when given (an SDDL SID, "NS" or "S-1-5-20").
    explicit OtherOwnerSecurity(const std::wstring& daclSddl, const std::wstring& ownerSid = L"S-1-5-19");
    // With the access list of an existing descriptor.
    explicit OtherOwnerSecurity(const SECURITY_ATTRIBUTES* like);
    ~OtherOwnerSecurity();
    OtherOwnerSecurity(const OtherOwnerSecurity&) = delete;
    OtherOwnerSecurity& operator=(const OtherOwnerSecurity&) = delete;

    SECURITY_ATTRIBUTES* Get() { return &attributes_; }

private:
    void Build(const std::wstring& daclSddl, const std::wstring& ownerSid);
    SECURITY_ATTRIBUTES attributes_ = {};
};

// "Global\KorApoTest_<pid>_<tag>_<n>", n counting up within the process.
std::wstring UniqueObjectName(const std::wstring& tag);
