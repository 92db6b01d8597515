/*
 * Holds a named value of variable type and reads it as text or as an integer. GetValueText is the
 * common form: the wide text and the comparisons are built on it. GetValueInt converts numbers
 * directly and sends texts through TextToInt, which picks a word, float or decimal reading. The
 * text parsers check the whole string and write their output only on success.
 */
#include "settings/KORUTSValue.h"

#include "settings/PropertyValue.h"

#include "settings/ValueText.h"

#include <boost/lexical_cast.hpp>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Also the result of a valid "-1", so a caller cannot tell the two apart by the number.
constexpr int kFailed = -1;

// Optional sign, then digits only, within the 32-bit range.
bool ParseDecimalInt(const std::string& text, int& out) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Rejects an empty text and a lone sign.
    if (pos == text.size()) {
        return false;
    }
    long long magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so magnitude cannot overflow however long the text is. The
        // limit is one above INT_MAX to let "-2147483648" through.
        if (magnitude > 2147483648LL) {
            return false;
        }
    }
    const long long result = negative ? -magnitude : magnitude;
    // Catches the one magnitude the loop lets pass that has no positive int, 2147483648.
    if (result > INT_MAX) {
        return false;
    }
    out = static_cast<int>(result);
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole float literal: optional sign, digits with exactly one '.', at least
// one digit, optional exponent. No blanks, no hex, no inf/nan.
bool ParseFloatLiteral(const std::string& text, float& out) {
    size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        ++pos;
    }
    size_t digits = 0;
    size_t points = 0;
    for (; pos < text.size(); ++pos) {
        if (IsDigit(text[pos])) {
            ++digits;
        } else if (text[pos] == '.') {
            ++points;
        } else {
            break;
        }
    }
    // "5." and ".5" pass; "." has no digit and "1.2.3" has two points, so both fail.
    if (digits == 0 || points != 1) {
        return false;
    }
    // The exponent is optional, but once begun it needs a digit: "-1.5e3" reads as -1500, while
    // "1.5e" fails.
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            ++pos;
        }
        size_t exponentDigits = 0;
        for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return false;
        }
    }
    if (pos != text.size()) {
        return false;
    }
    // A literal too small for a float is a valid literal that reads as (nearly)
    // zero; strtof reports that with ERANGE, so only an overflow (infinity)
    // counts as a failure.
    char* end = nullptr;
    // strtof alone would also take leading blanks, hex and "inf", which is why the form is checked
    // first.
    const float value = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

// A float text counts as an integer when it lies within the 32-bit range and
// differs from its truncation by no more than float rounding.
int FloatTextToInt(const std::string& text) {
    float value = 0.0f;
    if (!ParseFloatLiteral(text, value)) {
        return kFailed;
    }
    // The bound is 2147483648 because INT_MAX has no exact float form; anything at or above it
    // would make the cast below undefined. The negated test also turns away a NaN.
    if (!(value > -2147483648.0f && value < 2147483648.0f)) {
        return kFailed;
    }
    const float truncated = std::trunc(value);
    // "3.0" has the ratio 1 and gives 3; "2.5" has 2.5 / 2 = 1.25, which is 0.25 off, and fails.
    if (truncated != 0.0f && std::fabs(value / truncated - 1.0f) > FLT_EPSILON) {
        return kFailed;
    }
    return static_cast<int>(truncated);
}

int TextToInt(const std::string& text) {
    // The two words match exactly, case included; "enabled" falls through to the number parsers
    // and fails.
    if (text == "Enabled") {
        return 1;
    }
    if (text == "Disabled") {
        return 0;
    }
    // The point alone selects the float reading: "1.0e3" gives 1000, but "1e3" goes to the decimal
    // parser and fails at the 'e'.
    if (text.find('.') != std::string::npos) {
        return FloatTextToInt(text);
    }
    int result = 0;
    return ParseDecimalInt(text, result) ? result : kFailed;
}

}  // namespace

KORUTSValue::KORUTSValue() : name("Unnamed"), value(0L) {}

KORUTSValue::KORUTSValue(const std::string& name, long value) : name(name), value(value) {}

KORUTSValue::KORUTSValue(const std::string& name, const std::string& text) : name(name), value(text) {}

KORUTSValue::KORUTSValue(const KORUTSValue& other) : name(other.name), value(other.value) {}

KORUTSValue& KORUTSValue::operator=(const KORUTSValue& other) {
    if (this != &other) {
        name = other.name;
        value = other.value;
    }
    return *this;
}

// A value of a type not listed here gives an empty text.
std::string KORUTSValue::GetValueText() const {
    std::string out;
    VisitAs<long, int, float, std::string>(value, [&](const auto& held) {
        using T = PropertyValueType<decltype(held)>;
        if constexpr (std::is_same_v<T, float>) {
            if (!std::isfinite(held)) {
                out = boost::lexical_cast<std::string>(held);
                return;
            }
            char text[32];
            // Nine significant digits are enough to tell any two floats apart: 0.1f becomes
            // "0.100000001". A whole number loses its point, so 2.0f becomes "2".
            std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(held));
            out = text;
        } else if constexpr (std::is_same_v<T, std::string>) {
            out = held;
        } else {
            out = std::to_string(held);
        }
    });
    return out;
}

std::wstring KORUTSValue::GetValueTextW() const {
    std::wstring out;
    CharToWString(GetValueText().c_str(), out);
    return out;
}

std::wstring KORUTSValue::GetNameW() const {
    std::wstring out;
    CharToWString(name.c_str(), out);
    return out;
}

// Floats and texts follow different rules: a float 2.9 is truncated to 2, but the text "2.9" gives
// -1. A NaN or out-of-range float gives INT_MIN, and an unlisted type gives -1.
int KORUTSValue::GetValueInt() const {
    try {
        int out = kFailed;
        VisitAs<long, int, float, std::string>(value, [&](const auto& held) {
            using T = PropertyValueType<decltype(held)>;
            if constexpr (std::is_same_v<T, float>) {
                // Range first: converting an out-of-range float is undefined.
                out = held >= -2147483648.0f && held < 2147483648.0f ? static_cast<int>(held) : INT_MIN;
            } else if constexpr (std::is_same_v<T, std::string>) {
                out = TextToInt(held);
            } else {
                // Loses nothing for a long, which has 32 bits on Windows.
                out = static_cast<int>(held);
            }
        });
        return out;
    } catch (...) {}
    return kFailed;
}

// The first colon splits the name: "A:B:C" has the group "A" and the short name "B:C". Without a
// colon the group is empty and the short name is the whole name.
std::string KORUTSValue::GetGroupName() const {
    const size_t colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

std::string KORUTSValue::GetShortName() const {
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Replaces the value's type as well as its content: a long becomes a text.
void KORUTSValue::SetValueText(const char* text) { value = std::string(text ? text : ""); }

void KORUTSValue::SetValueText(const std::wstring& text) {
    std::string narrow;
    // Narrowed into a local first, so a failed conversion leaves the old value in place.
    if (WCharToString(text.c_str(), narrow)) {
        value = narrow;
    }
}

bool KORUTSValue::ValueTextEquals(const std::string& text) const { return GetValueText() == text; }

// Null equals nothing, not even an empty text.
bool KORUTSValue::ValueTextEquals(const char* text) const { return text && GetValueText() == text; }

// Compares texts, not types: a long 5 equals the text "5", but a long 1 differs from "Enabled"
// although GetValueInt gives 1 for both.
bool KORUTSValue::operator==(const KORUTSValue& other) const {
    return name == other.name && GetValueText() == other.GetValueText();
}
