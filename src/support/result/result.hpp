#pragma once
// Value-or-error results and the fatal-error policy.
//
// Everything that can fail with a text the page will see answers Result<T>.
// Project code does not throw; where a library throws, the call site catches
// and turns the exception into a text.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vexa {

template <class T>
using Result = tl::expected<T, std::string>;

// Shorthand for returning a failure: `return fail("what failed: detail");`
inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

// Writes the message and a newline to standard error and aborts the process.
// Nothing is unwound, so no lock is ever left for another thread to find.
[[noreturn]] void fatal(std::string_view message);

}  // namespace vexa
