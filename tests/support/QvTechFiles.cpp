/*
 * Builds the paths of the library variants from the running program's own folder, and drives the
 * good one through exports looked up by name on every call. The constructor loads that library by
 * full path and the destructor drops the reference, so the library stays loaded at least as long
 * as the object lives.
 */
#include "tests/support/QvTechFiles.h"

#include "platform/ScopedHandle.h"

#include "standins/qvtech/QvTechTestKnobs.h"

namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    std::wstring folder(path, length);
    const size_t slash = folder.find_last_of(L"\\/");
    // The slash is kept, so names can be appended directly: "C:\t\a.exe" gives "C:\t\". If the
    // program's name can't be read, the result is empty and the paths built on it are relative.
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

}  // namespace

std::wstring QvTechFolder(QvTechVariant variant) {
    const std::wstring folder = ProgramFolder();
    switch (variant) {
    case QvTechVariant::Good:
        return folder;
    case QvTechVariant::NoDestroy:
        return folder + L"qvtech_nodestroy\\";
    case QvTechVariant::NotLibrary:
        return folder + L"qvtech_notlib\\";
    case QvTechVariant::Missing:
        return folder + L"qvtech_missing\\";
    }
    return folder;
}

std::wstring QvTechModulePath(QvTechVariant variant) { return QvTechFolder(variant) + L"kor_apo_module.dll"; }

QvTechKnobs::QvTechKnobs() : module_(LoadLibraryW((QvTechFolder(QvTechVariant::Good) + L"qvtech32.dll").c_str())) {}

QvTechKnobs::~QvTechKnobs() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

bool QvTechKnobs::IsLoaded() const { return module_ != nullptr; }

LONG QvTechKnobs::Query(const char* what) const {
    const QvTechQueryFn query = GetModuleExport<QvTechQueryFn>(module_, kQvTechQueryExport);
    return query != nullptr ? query(what) : -1;
}

bool QvTechKnobs::SetKnob(const char* what, LONG value) const {
    const QvTechSetKnobFn setKnob = GetModuleExport<QvTechSetKnobFn>(module_, kQvTechSetKnobExport);
    return setKnob != nullptr && setKnob(what, value) != FALSE;
}

void QvTechKnobs::Reset() const {
    const QvTechResetFn reset = GetModuleExport<QvTechResetFn>(module_, kQvTechResetExport);
    if (reset != nullptr) {
        reset();
    }
}
