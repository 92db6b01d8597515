#pragma once
// Where the tests find the stand-in technology library: the good library
// beside the test program (the host's folder), its variants in subfolders
// there, all copied by the build. QvTechKnobs holds its own load reference of
// the good library and reaches its test-only queries and knobs.

#include <windows.h>

#include <string>

enum class QvTechVariant {
    Good,        // the test program's folder
    NoDestroy,   // a library without the destroy export
    NotLibrary,  // a file of the library's name that is no library
    Missing      // a folder without the file
};

// The folder with a trailing backslash.
std::wstring QvTechFolder(QvTechVariant variant);
// A module file name in the variant's folder, as DllMain would record it.
std::wstring QvTechModulePath(QvTechVariant variant);

class QvTechKnobs {
public:
    QvTechKnobs();
    ~QvTechKnobs();
    QvTechKnobs(const QvTechKnobs&) = delete;
    QvTechKnobs& operator=(const QvTechKnobs&) = delete;

    bool IsLoaded() const;
    HMODULE Module() const { return module_; }
    // The stand-in's answer by name ("live", "calls.GetInt", ...), -1 when
    // unknown or not loaded.
    LONG Query(const char* what) const;
    bool SetKnob(const char* what, LONG value) const;
    // Call counts, last shapes and knobs back to their start; live stays.
    void Reset() const;

private:
    HMODULE module_;
};
