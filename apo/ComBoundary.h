#pragma once
// The edge of every COM method of the APOs: runs the body and turns an
// exception into an HRESULT, so none reaches the engine's frames (a thrown
// HRESULT stays itself, std::bad_alloc becomes E_OUTOFMEMORY, anything else
// E_FAIL).

#include "platform/KorAtlCom.h"

template <class Body>
HRESULT ComBoundary(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return AtlHresultFromCurrentException();
    }
}
