#pragma once
// One-line forwarding of an error value, so that a chain of fallible steps reads as steps:
//
//   auto fd = TRY(open_file_at(dir, name));                    // the value, or return the error
//   TRY(write_all(fd.get(), bytes));                            // a result without a value
//   auto folder = TRY(map_error(open_folder(path), fs::map_io_error));  // the error, mapped first
//
// The enclosing function returns a std::expected whose error type accepts the step's error.
// A GNU statement expression (g++ and clang): the only way to both yield a value and return.

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace kestrova {

// The step's result with its error passed through `map`; the value passes untouched and
// `map` is called only on failure. For a forward that changes the error's type or meaning.
template <class T, class E, class Map>
auto map_error(std::expected<T, E>&& result, Map&& map)
    -> std::expected<T, std::remove_cvref_t<std::invoke_result_t<Map&, E&&>>> {
  if (!result) return std::unexpected(std::invoke(map, std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace kestrova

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
