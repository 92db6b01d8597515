#pragma once
// The module's own sections: the per-period code of the APOs in RT_CODE and
// the registration records in RT_DATA, apart from the rest of the module.
// Only out-of-line, non-template functions and namespace-scope constant data
// take these markers (inline and template code lands in COMDAT sections of
// its own).

#define KOR_RT_CODE __attribute__((section("RT_CODE")))
#define KOR_RT_DATA __attribute__((section("RT_DATA")))
