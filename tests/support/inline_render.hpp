// Renders one piece of inline Markdown with the given flags through a fresh
// context (scan, flush) and returns the finished HTML.
#pragma once

#include <string>
#include <string_view>

#include "varnel/records.hpp"

namespace varnel::testing {

std::string inline_html(std::string_view markdown, FlagWord flags = 0);

} // namespace varnel::testing
