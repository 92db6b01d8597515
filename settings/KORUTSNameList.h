#pragma once
// A list of narrow names: the labels of a control, or the names a value list
// removes. Order is kept and duplicates are allowed; names match byte-wise.

#include <string>
#include <vector>

class KORUTSNameList : public std::vector<std::string> {
public:
    using std::vector<std::string>::vector;
    KORUTSNameList() = default;
    virtual ~KORUTSNameList() = default;
    KORUTSNameList(const KORUTSNameList&) = default;
    KORUTSNameList& operator=(const KORUTSNameList&) = default;
    KORUTSNameList(KORUTSNameList&&) = default;
    KORUTSNameList& operator=(KORUTSNameList&&) = default;

    // Exact, case-sensitive match.
    virtual bool Contains(const std::string& name) const;
    // Erases the first exact match; the rest keep their order.
    virtual void Remove(const std::string& name);
};
