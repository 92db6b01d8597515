#pragma once
// The default-endpoint policy interface of the Windows audio service. Neither
// mingw-w64 nor Wine declares it. Only SetDefaultEndpoint is used; the nine
// methods before it keep their vtable slots (3 to 11) and must never be called.
// SetDefaultEndpoint is slot 12, after IUnknown's three.
//
// Class {294935CE-F637-4E7C-A41B-AB255460B862}, interface
// {568B9108-44BF-40B4-9006-86AFE5B5A620}.

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>
#include <mmdeviceapi.h>

constexpr CLSID kPolicyConfigClsid = {0x294935ce, 0xf637, 0x4e7c, {0xa4, 0x1b, 0xab, 0x25, 0x54, 0x60, 0xb8, 0x62}};

interface IPolicyConfig : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused11() = 0;
    // Makes the endpoint with this id the default one for the role.
    virtual HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(PCWSTR deviceId, ERole role) = 0;
};

__CRT_UUID_DECL(IPolicyConfig, 0x568b9108, 0x44bf, 0x40b4, 0x90, 0x06, 0x86, 0xaf, 0xe5, 0xb5, 0xa6, 0x20)
