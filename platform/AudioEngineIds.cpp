// Format subtype ids that mingw-w64 declares in mmreg.h and ksmedia.h but
// defines in no import library. Selectany, so another translation unit that
// defines them too links with these.

#include <windows.h>
#include <mmreg.h>

extern "C" {
DECLSPEC_SELECTANY extern const GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
DECLSPEC_SELECTANY extern const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
