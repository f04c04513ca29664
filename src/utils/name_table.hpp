// One table of {value, name} pairs per enum, from which both directions come: a name written
// and a name read cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

template <typename E>
struct EnumName {
    E value;
    std::string_view name;
};

template <typename E, std::size_t N>
using NameTable = std::array<EnumName<E>, N>;

// The value's name; empty for a value the table does not hold.
template <typename E, std::size_t N>
constexpr std::string_view to_name(const NameTable<E, N>& table, E value) {
    for (const auto& entry : table) {
        if (entry.value == value) return entry.name;
    }
    return {};
}

template <typename E, std::size_t N>
constexpr std::optional<E> from_name(const NameTable<E, N>& table, std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name) return entry.value;
    }
    return std::nullopt;
}

// Every value and every name at most once (checked where a table is defined).
template <typename E, std::size_t N>
constexpr bool names_unique(const NameTable<E, N>& table) {
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 1; j < N; ++j) {
            if (table[i].value == table[j].value || table[i].name == table[j].name) return false;
        }
    }
    return true;
}

// The names in order, each between `quote`s, joined by ", ": "`a`, `b`".
template <typename E, std::size_t N>
std::string quoted_names(const NameTable<E, N>& table, std::string_view quote) {
    std::string out;
    for (const auto& entry : table) {
        if (!out.empty()) out += ", ";
        out.append(quote).append(entry.name).append(quote);
    }
    return out;
}

}  // namespace zorvik
