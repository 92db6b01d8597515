/*
 * Searches and erases by linear scan; removing a name that is not present changes nothing.
 */
#include "settings/KORUTSNameList.h"

#include <algorithm>

bool KORUTSNameList::Contains(const std::string& name) const { return std::find(begin(), end(), name) != end(); }

void KORUTSNameList::Remove(const std::string& name) {
    auto it = std::find(begin(), end(), name);
    if (it != end()) {
        erase(it);
    }
}
