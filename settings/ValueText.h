#pragma once
// Text forms of property values and the narrow/wide conversions the settings
// use. Conversions run in the C runtime's current locale, which the system
// never changes: a byte becomes the code unit of the same value, and a
// character above U+00FF cannot be narrowed.
//
// Texts of numbers: integers in decimal, float with 9 and double with 17
// significant digits (0.1f -> "0.100000001"), bool "1"/"0", byte vectors as
// two upper-case hex digits per byte ("0AFF").

#include <boost/any.hpp>

#include <string>

// out is emptied, then receives the value's wide text. False for an empty
// value or a type outside the ten.
bool AnyToWString(const boost::any& value, std::wstring& out);

// The narrow twin of AnyToWString.
bool AnyToString(const boost::any& value, std::string& out);

// out becomes the widened text up to its first NUL; true when out is not
// empty. A null text gives an empty out.
bool CharToWString(const char* text, std::wstring& out);

// out becomes the narrowed text up to its first NUL; true when out is not
// empty. A character the locale cannot represent (or a null text) gives an
// empty out.
bool WCharToString(const wchar_t* text, std::string& out);
