#pragma once
// Resource ids of the module, shared by its .rc and its code. The type
// library is TYPELIB 1.

#define IDS_PROJNAME 100
#define IDR_KOR_APO_OMNIRA 101
#define IDR_KOR_LFX_APO_OMNIRA 102
#define IDR_KOR_LFX_CAPTURE_APO_OMNIRA 103
// The property page's script and dialog are carried but unused: nothing
// registers the script and no class shows the page.
#define IDR_KOR_LFX_PROPPAGE_APO_OMNIRA 104
#define IDD_KOR_LFX_PROPPAGE_APO_OMNIRA 105
#define IDR_ZAV_SFX_APO 106
#define IDR_ZAV_MFX_APO 107
#define IDR_ZAV_EFX_APO 108
#define IDC_DISABLE_SYSFX 201
