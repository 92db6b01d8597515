#pragma once
// Conversions between property sets (wide names, typed values) and tuning
// value lists (narrow names, long or text values). Only long, std::string and
// std::wstring values carry over; names are narrowed and widened in the
// runtime's default locale (ValueText.h).

#include "settings/KORPropertySet.h"
#include "settings/KORUTSValue.h"
#include "settings/KORUTSValueList.h"

// out.name always becomes the narrowed property name. A long, a narrow text or
// a wide text (when it narrows to something) becomes out's value: true. Any
// other type leaves out's value as it was: false.
bool PropertyToUTSValue(const Property& property, KORUTSValue& out);

// Into an empty list: every property of the set arrives, in the set's order,
// by PropertyToUTSValue into a fresh value (so another type arrives as the long
// 0); later names replace earlier ones. Into a non-empty list: only its own
// names are looked up (case-blind, as the set does) and updated; none is added.
void PropertySetToValueList(KORPropertySet& set, KORUTSValueList& list);

// Stores every value as a narrow text under its widened name, with the set's
// change notification.
void ValueListToPropertySet(const KORUTSValueList& list, KORPropertySet& set);
