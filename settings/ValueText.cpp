/*
 * Gives a property value its text in two steps: numbers, bools and byte vectors are first written
 * as narrow ASCII, and only when that does not apply is the value visited as a text. A text
 * already of the wanted width is copied, the other width goes through the C runtime conversions
 * below. The result of those conversions is not passed on by the two Any functions.
 */
#include "settings/ValueText.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "settings/PropertyValue.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// The narrow text of a number, bool or byte vector; false for other types.
// lexical_cast writes float with 9 and double with 17 significant digits.
bool NumberText(const boost::any& value, std::string& out) {
    // Stays false unless a branch below matches, which tells the callers to try the text types
    // next.
    bool number = false;
    VisitPropertyValue(value, [&](const auto& held) {
        using T = PropertyValueType<decltype(held)>;
        if constexpr (std::is_same_v<T, bool>) {
            out = held ? "1" : "0";
            number = true;
        } else if constexpr (std::is_arithmetic_v<T>) {
            out = boost::lexical_cast<std::string>(held);
            number = true;
        } else if constexpr (std::is_same_v<T, std::vector<char>> || std::is_same_v<T, std::vector<unsigned char>>) {
            for (const auto c : held) {
                // Without the cast a signed char of -1 would index the digit table at -1; as 255
                // it gives "FF".
                const unsigned char byte = static_cast<unsigned char>(c);
                // High half first: 0xAF gives index 10, then 15, so "AF". An empty vector adds
                // nothing but still counts as a number.
                out.push_back(kHexDigits[byte >> 4]);
                out.push_back(kHexDigits[byte & 0x0F]);
            }
            number = true;
        }
        // Texts are no numbers.
    });
    return number;
}

}  // namespace

bool AnyToWString(const boost::any& value, std::wstring& out) {
    out.clear();
    std::string number;
    if (NumberText(value, number)) {
        out.assign(number.begin(), number.end());  // ASCII only
        return true;
    }
    // The visitor drops the result of CharToWString, so a text that cannot be widened leaves out
    // empty without changing the return value.
    return VisitAs<std::string, std::wstring>(value, [&](const auto& text) {
        if constexpr (std::is_same_v<PropertyValueType<decltype(text)>, std::string>) {
            CharToWString(text.c_str(), out);
        } else {
            out = text;
        }
    });
}

bool AnyToString(const boost::any& value, std::string& out) {
    // Needed before NumberText, whose byte branch appends to out.
    out.clear();
    if (NumberText(value, out)) {
        return true;
    }
    return VisitAs<std::wstring, std::string>(value, [&](const auto& text) {
        if constexpr (std::is_same_v<PropertyValueType<decltype(text)>, std::wstring>) {
            WCharToString(text.c_str(), out);
        } else {
            out = text;
        }
    });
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
    // An empty text converts without error but still returns false, so false alone does not mean a
    // failed conversion.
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
    // wcstombs writes no terminator when the bytes fill the whole buffer, so the last byte is set
    // to NUL before assign searches for one.
    buffer.back() = '\0';
    out.assign(buffer.data());
    return !out.empty();
}
