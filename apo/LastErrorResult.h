#pragma once
// The HRESULT of the calling thread's last error, right after a failing call:
// HRESULT_FROM_WIN32(GetLastError()), except that a last error of 0 (a call
// that failed without setting one) gives E_FAIL rather than S_OK.

#include <windows.h>

inline HRESULT HResultFromLastError() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}
