// A second process for the shared-block tests: opens the block named on the
// command line, loads it strictly, checks that it holds "FromTest" = "hello"
// and "Count" = 41, then adds "FromPeer" = Count + 1 and saves. The exit code
// tells which step failed (0: all went well).
#include <windows.h>

#include <boost/any.hpp>

#include <string>

#include "settings/KORPropertySet.h"
#include "settings/KORPropertySetSharedMem.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 10;
    try {
        KORPropertySet set;
        KORPropertySetSharedMem block;
        block.SetPropertySet(&set);
        if (!block.Open(argv[1], 0)) return 11;
        if (block.Load(false, true, true) != kSharedMemOk) return 12;

        std::wstring text;
        if (!set.GetProperty(L"FromTest", text) || text != L"hello") return 13;
        boost::any count;
        if (!set.GetProperty(L"Count", count) || !boost::any_cast<long>(&count) || boost::any_cast<long>(count) != 41) {
            return 14;
        }
        set.SetProperty(L"FromPeer", boost::any(boost::any_cast<long>(count) + 1));
        if (block.Save() != kSharedMemOk) return 15;
        return 0;
    } catch (...) {
        return 16;
    }
}
