// Passing a failure on in one line. `auto v = TRY(expr);` is the value of the std::expected that
// `expr` gives, or returns its error (as std::unexpected) from the enclosing function; with an
// std::expected<void, E>, `TRY(expr);` only forwards the error. (A GCC/Clang statement
// expression; __extension__ keeps -Wpedantic quiet about it.)
#pragma once

#include <expected>
#include <utility>

#define TRY(...)                                                                                \
    __extension__({                                                                             \
        auto zorvik_try_result_ = (__VA_ARGS__);                                                \
        if (!zorvik_try_result_) return std::unexpected(std::move(zorvik_try_result_).error()); \
        *std::move(zorvik_try_result_);                                                         \
    })
