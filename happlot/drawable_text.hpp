// Text that Cairo draws: IDs and titles are checked as they come in, so that a byte Cairo
// refuses is reported with the line or option it came from, not as a failure to write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hapld {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points beyond
// U+10FFFF) without Unicode's noncharacters (U+FDD0..U+FDEF and the last two of each plane),
// which Cairo refuses too.
bool is_drawable_text(std::string_view text);

// The first `shown` bytes of `text` between quotes, every byte outside printable ASCII (and the
// backslash) as \xHH, "..." after them when there are more: a message can show bytes that are
// not text.
std::string quoted_bytes(std::string_view text, size_t shown = 40);

}  // namespace hapld
