#include "settings/KORUTSValue.h"

#include "settings/ValueText.h"

#include <boost/lexical_cast.hpp>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kFailed = -1;

// Optional sign, then digits only, within the 32-bit range.
bool ParseDecimalInt(const std::string& text, int& out)
{
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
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
        if (magnitude > 2147483648LL) {
            return false;
        }
    }
    const long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX) {
        return false;
    }
    out = static_cast<int>(result);
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A whole float literal: optional sign, digits with exactly one '.', at least
// one digit, optional exponent. No blanks, no hex, no inf/nan.
bool ParseFloatLiteral(const std::string& text, float& out)
{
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
    if (digits == 0 || points != 1) {
        return false;
    }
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
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

// A float text counts as an integer when it lies within the 32-bit range and
// differs from its truncation by no more than float rounding.
int FloatTextToInt(const std::string& text)
{
    float value = 0.0f;
    if (!ParseFloatLiteral(text, value)) {
        return kFailed;
    }
    if (!(value > -2147483648.0f && value < 2147483648.0f)) {
        return kFailed;
    }
    const float truncated = std::trunc(value);
    if (truncated != 0.0f && std::fabs(value / truncated - 1.0f) > FLT_EPSILON) {
        return kFailed;
    }
    return static_cast<int>(truncated);
}

int TextToInt(const std::string& text)
{
    if (text == "Enabled") {
        return 1;
    }
    if (text == "Disabled") {
        return 0;
    }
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

KORUTSValue& KORUTSValue::operator=(const KORUTSValue& other)
{
    if (this != &other) {
        name = other.name;
        value = other.value;
    }
    return *this;
}

std::string KORUTSValue::GetValueText() const
{
    if (const long* l = boost::any_cast<long>(&value)) {
        return std::to_string(*l);
    }
    if (const int* i = boost::any_cast<int>(&value)) {
        return std::to_string(*i);
    }
    if (const float* f = boost::any_cast<float>(&value)) {
        if (!std::isfinite(*f)) {
            return boost::lexical_cast<std::string>(*f);
        }
        char text[32];
        std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(*f));
        return text;
    }
    if (const std::string* s = boost::any_cast<std::string>(&value)) {
        return *s;
    }
    return std::string();
}

std::wstring KORUTSValue::GetValueTextW() const
{
    std::wstring out;
    CharToWString(GetValueText().c_str(), out);
    return out;
}

std::wstring KORUTSValue::GetNameW() const
{
    std::wstring out;
    CharToWString(name.c_str(), out);
    return out;
}

int KORUTSValue::GetValueInt() const
{
    try {
        if (const long* l = boost::any_cast<long>(&value)) {
            return static_cast<int>(*l);
        }
        if (const int* i = boost::any_cast<int>(&value)) {
            return *i;
        }
        if (const float* f = boost::any_cast<float>(&value)) {
            // Range first: converting an out-of-range float is undefined.
            if (!(*f >= -2147483648.0f && *f < 2147483648.0f)) {
                return INT_MIN;
            }
            return static_cast<int>(*f);
        }
        if (const std::string* s = boost::any_cast<std::string>(&value)) {
            return TextToInt(*s);
        }
    } catch (...) {
    }
    return kFailed;
}

std::string KORUTSValue::GetGroupName() const
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

std::string KORUTSValue::GetShortName() const
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

void KORUTSValue::SetValueText(const char* text)
{
    value = std::string(text ? text : "");
}

void KORUTSValue::SetValueText(const std::wstring& text)
{
    std::string narrow;
    if (WCharToString(text.c_str(), narrow)) {
        value = narrow;
    }
}

bool KORUTSValue::ValueTextEquals(const std::string& text) const
{
    return GetValueText() == text;
}

bool KORUTSValue::ValueTextEquals(const char* text) const
{
    return text && GetValueText() == text;
}

bool KORUTSValue::operator==(const KORUTSValue& other) const
{
    return name == other.name && GetValueText() == other.GetValueText();
}
