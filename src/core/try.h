#pragma once
// One-line forwarding of an error value, so that a chain of fallible steps reads as steps:
//
//   auto fd = TRY(open_file_at(dir, name));   // the value, or return the error
//   TRY(write_all(fd.get(), bytes));           // a result without a value
//
// The enclosing function returns a std::expected whose error type accepts the step's error.
// A GNU statement expression (g++ and clang): the only way to both yield a value and return.

#include <expected>
#include <type_traits>
#include <utility>

namespace kestrova::detail {

template <class T, class E>
T take_value(std::expected<T, E>&& result) {
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace kestrova::detail

#define TRY(...)                                                          \
  ({                                                                      \
    auto try_result_ = (__VA_ARGS__);                                     \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    ::kestrova::detail::take_value(std::move(try_result_));               \
  })
