#include "settings/ValueText.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <boost/lexical_cast.hpp>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// The narrow text of a number, bool or byte vector; false for other types.
// lexical_cast writes float with 9 and double with 17 significant digits.
bool NumberText(const boost::any& value, std::string& out) {
    if (const int* v = boost::any_cast<int>(&value)) {
        out = boost::lexical_cast<std::string>(*v);
    } else if (const long* v = boost::any_cast<long>(&value)) {
        out = boost::lexical_cast<std::string>(*v);
    } else if (const short* v = boost::any_cast<short>(&value)) {
        out = boost::lexical_cast<std::string>(*v);
    } else if (const float* v = boost::any_cast<float>(&value)) {
        out = boost::lexical_cast<std::string>(*v);
    } else if (const double* v = boost::any_cast<double>(&value)) {
        out = boost::lexical_cast<std::string>(*v);
    } else if (const bool* v = boost::any_cast<bool>(&value)) {
        out = *v ? "1" : "0";
    } else if (const auto* v = boost::any_cast<std::vector<char>>(&value)) {
        for (char c : *v) {
            const unsigned char byte = static_cast<unsigned char>(c);
            out.push_back(kHexDigits[byte >> 4]);
            out.push_back(kHexDigits[byte & 0x0F]);
        }
    } else if (const auto* v = boost::any_cast<std::vector<unsigned char>>(&value)) {
        for (unsigned char byte : *v) {
            out.push_back(kHexDigits[byte >> 4]);
            out.push_back(kHexDigits[byte & 0x0F]);
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool AnyToWString(const boost::any& value, std::wstring& out) {
    out.clear();
    std::string number;
    if (NumberText(value, number)) {
        out.assign(number.begin(), number.end());  // ASCII only
        return true;
    }
    if (const std::string* v = boost::any_cast<std::string>(&value)) {
        CharToWString(v->c_str(), out);
        return true;
    }
    if (const std::wstring* v = boost::any_cast<std::wstring>(&value)) {
        out = *v;
        return true;
    }
    return false;
}

bool AnyToString(const boost::any& value, std::string& out) {
    out.clear();
    if (NumberText(value, out)) {
        return true;
    }
    if (const std::wstring* v = boost::any_cast<std::wstring>(&value)) {
        WCharToString(v->c_str(), out);
        return true;
    }
    if (const std::string* v = boost::any_cast<std::string>(&value)) {
        out = *v;
        return true;
    }
    return false;
}

bool CharToWString(const char* text, std::wstring& out) {
    out.clear();
    if (!text) {
        return false;
    }
    // One wide character per byte at most, so the buffer is always large
    // enough.
    const size_t length = std::strlen(text);
    std::vector<wchar_t> buffer(length + 1, L'\0');
    const size_t converted = std::mbstowcs(buffer.data(), text, length + 1);
    if (converted == static_cast<size_t>(-1)) {
        return false;
    }
    buffer[length] = L'\0';
    out.assign(buffer.data());
    return !out.empty();
}

bool WCharToString(const wchar_t* text, std::string& out) {
    out.clear();
    if (!text) {
        return false;
    }
    // Three bytes per character plus one: room for any multibyte locale.
    const size_t length = std::wcslen(text);
    std::vector<char> buffer(3 * length + 1, '\0');
    const size_t converted = std::wcstombs(buffer.data(), text, buffer.size());
    if (converted == static_cast<size_t>(-1)) {
        return false;
    }
    buffer.back() = '\0';
    out.assign(buffer.data());
    return !out.empty();
}
