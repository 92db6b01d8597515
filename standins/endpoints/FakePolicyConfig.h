/*
 * Stands in for the policy object by keeping a list of calls next to one result. SetResult changes
 * the answer for later calls and leaves those already recorded alone.
 */
#pragma once
// The default-endpoint policy object: records every SetDefaultEndpoint call
// (device id and role) and answers a set result. Its other methods answer
// E_NOTIMPL. Any thread may call.

#include "platform/IPolicyConfig.h"
#include "standins/endpoints/FakeComObject.h"

#include <mutex>
#include <string>
#include <vector>

class FakePolicyConfig : public FakeComObject<IPolicyConfig> {
public:
    // Owns a copy of the id, so it stays valid after the caller frees its string.
    struct Call {
        std::wstring deviceId;
        ERole role;
    };

    static CComPtr<FakePolicyConfig> Create();
    void SetResult(HRESULT result);
    std::vector<Call> Calls() const;

    // The Unused methods touch neither the lock nor calls_, so calling them leaves no trace in
    // Calls.
    HRESULT STDMETHODCALLTYPE Unused3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unused4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unused5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unused6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unused7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unused8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unused9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unused10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unused11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(PCWSTR deviceId, ERole role) override;

private:
    // Private, so that objects are made through MakeFake, the friend below.
    FakePolicyConfig() = default;
    template <class T, class... Args>
    friend CComPtr<T> MakeFake(Args&&... args);

    // Mutable so that the const Calls can lock it.
    mutable std::mutex lock_;
    HRESULT result_ = S_OK;
    std::vector<Call> calls_;
};
