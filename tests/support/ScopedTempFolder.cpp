/*
 * Makes a folder whose name joins the process id and a counter, so parallel test programs and
 * successive objects don't collide. The same recursive delete clears leftovers before creation and
 * everything at the end.
 */
#include "tests/support/ScopedTempFolder.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

std::atomic<unsigned> g_folderCount{0};

// The folder must end in a backslash, since the pattern and the entry names are appended to it.
void DeleteTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((folder + L"*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteTree(folder + name + L"\\");
            } else {
                DeleteFileW((folder + name).c_str());
            }
        } while (FindNextFileW(find, &entry));
        // Closed first, because an open search can keep the folder from being removed.
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

ScopedTempFolder::ScopedTempFolder() {
    std::vector<wchar_t> temp(MAX_PATH + 1, L'\0');
    const DWORD chars = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    if (chars == 0 || chars > temp.size()) return;
    path_ = std::wstring(temp.data()) + L"KorApoTest_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(++g_folderCount) + L"\\";
    DeleteTree(path_);
    ok_ = CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
}

ScopedTempFolder::~ScopedTempFolder() {
    // With an empty path DeleteTree would search "*" and empty the current folder.
    if (!path_.empty()) DeleteTree(path_);
}

std::wstring ScopedTempFolder::WriteFile(const std::wstring& fileName, const std::string& bytes) const {
    const std::wstring path = PathOf(fileName);
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return std::wstring();
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes buffered bytes, so a full disk may show only here.
    const bool closed = std::fclose(file) == 0;
    return written && closed ? path : std::wstring();
}
