#pragma once
// The ten value types a property may hold, and one dispatch over them in
// place of a chain of any_cast at every use: VisitPropertyValue calls f with
// the held value as its own type. VisitAs does the same over any list of
// types (the first that matches wins), for uses that take only some of them.

#include <boost/any.hpp>

#include <string>
#include <type_traits>
#include <vector>

// True when value holds one of Ts, after calling f(held) with it.
template <typename... Ts, typename F>
bool VisitAs(const boost::any& value, F&& f) {
    auto visit = [&](const auto* held) {
        if (held == nullptr) return false;
        f(*held);
        return true;
    };
    return (visit(boost::any_cast<Ts>(&value)) || ...);
}

// True when value holds one of the ten property value types, after calling
// f(held) with it.
template <typename F>
bool VisitPropertyValue(const boost::any& value, F&& f) {
    return VisitAs<int, long, short, float, double, bool, std::wstring, std::string, std::vector<char>,
                   std::vector<unsigned char>>(value, std::forward<F>(f));
}

// The held type without const and reference, for if constexpr in a visitor.
template <typename T>
using PropertyValueType = std::remove_cv_t<std::remove_reference_t<T>>;
