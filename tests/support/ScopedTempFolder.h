#pragma once
// A fresh folder under the temporary folder, "KorApoTest_<pid>_<n>\", for one
// test's files; deleted with everything in it when the object goes. Paths are
// wide and may hold any character.

#include <string>

class ScopedTempFolder {
public:
    ScopedTempFolder();
    ~ScopedTempFolder();
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    bool Ok() const { return ok_; }
    // The folder, with a trailing backslash.
    const std::wstring& Path() const { return path_; }
    // The full path of a file in the folder.
    std::wstring PathOf(const std::wstring& fileName) const { return path_ + fileName; }
    // Writes (or replaces) a file in the folder with exactly these bytes and
    // returns its full path; empty on failure.
    std::wstring WriteFile(const std::wstring& fileName, const std::string& bytes) const;

private:
    std::wstring path_;
    bool ok_ = false;
};
