/*
 * Records default-endpoint requests in order and answers each with one preset result, both under
 * one lock.
 */
#include "standins/endpoints/FakePolicyConfig.h"

CComPtr<FakePolicyConfig> FakePolicyConfig::Create() { return MakeFake<FakePolicyConfig>(); }

void FakePolicyConfig::SetResult(HRESULT result) {
    std::lock_guard<std::mutex> guard(lock_);
    result_ = result;
}

std::vector<FakePolicyConfig::Call> FakePolicyConfig::Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

HRESULT STDMETHODCALLTYPE FakePolicyConfig::SetDefaultEndpoint(PCWSTR deviceId, ERole role) {
    std::lock_guard<std::mutex> guard(lock_);
    // A null id is stored as empty text; the call is recorded even when result_ is a failure.
    calls_.push_back({deviceId ? deviceId : L"", role});
    return result_;
}
