#pragma once
// One tuning value: a narrow control name and a typed value. The value holds
// a long, an int, a float or a std::string (or nothing); values built here are
// long or std::string, the other two are accepted wherever a value is read.
//
// A name may carry a group: "group:control". Names and value texts compare
// byte for byte (case matters). Pure data, no locking: the owner serialises.

#include <boost/any.hpp>

#include <string>

class KORUTSValue {
public:
    // Named "Unnamed", holding the long 0.
    KORUTSValue();
    KORUTSValue(const std::string& name, long value);
    KORUTSValue(const std::string& name, const std::string& text);
    KORUTSValue(const KORUTSValue& other);
    KORUTSValue& operator=(const KORUTSValue& other);
    virtual ~KORUTSValue() = default;

    // long/int in decimal, float as %g with 9 significant digits (0.1f gives
    // "0.100000001"), a text as itself; empty or another type gives "".
    std::string GetValueText() const;
    std::wstring GetValueTextW() const;
    std::wstring GetNameW() const;

    // The value as an integer, -1 on any failure (so a genuine -1 cannot be
    // told from a failure). Texts: "Enabled" 1, "Disabled" 0, a decimal
    // integer, or a float literal whose value is (within float epsilon) an
    // integer, e.g. "2.0" 2, "1.5e3" 1500, "0.5" 0, "1.5" fails.
    int GetValueInt() const;

    // The part of the name before its first ':' (empty without one) and the
    // part after it (the whole name without one).
    std::string GetGroupName() const;
    std::string GetShortName() const;

    // The value becomes a std::string of the text; a null text gives "".
    void SetValueText(const char* text);
    // The value becomes the narrowed text; a text that narrows to nothing
    // (empty, or a character above U+00FF) leaves the value unchanged.
    void SetValueText(const std::wstring& text);

    bool ValueTextEquals(const std::string& text) const;
    bool ValueTextEquals(const char* text) const;

    // Same name and same value text: a long 5 equals a text "5".
    bool operator==(const KORUTSValue& other) const;
    bool operator!=(const KORUTSValue& other) const { return !(*this == other); }

    std::string name;
    boost::any value;
};
