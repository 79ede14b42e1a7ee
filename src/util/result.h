#pragma once
// Errors are values: a fallible step returns its result or the user's text of what went
// wrong (a Chinese prefix plus the cause).
#include <expected>
#include <string>
#include <utility>

namespace morvek {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace morvek

// Unwraps a Result or returns its error from the enclosing function. A GNU statement
// expression keeps call sites as short as the value they compute.
#define MORVEK_TRY(expr)                                              \
  ({                                                                  \
    auto&& morvek_try_result_ = (expr);                               \
    if (!morvek_try_result_)                                          \
      return std::unexpected<std::string>(                            \
          std::move(morvek_try_result_).error());                     \
    std::move(morvek_try_result_).value();                            \
  })

// For steps whose success carries no value.
#define MORVEK_CHECK(expr)                                            \
  do {                                                                \
    auto&& morvek_check_result_ = (expr);                             \
    if (!morvek_check_result_)                                        \
      return std::unexpected<std::string>(                            \
          std::move(morvek_check_result_).error());                   \
  } while (0)
