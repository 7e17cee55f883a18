// What the Windows console's input records mean as typed text; only user_console_windows.cpp
// and its test use it.
#pragma once

#include "host_windows.h"

#include <cstddef>
#include <string>

namespace kav {

// Appends the characters that the records type to `out`, in UTF-8, as a terminal sends them: a
// key going down gives its character as often as it repeats; a number typed with Alt held gives
// its character when Alt goes up; a character outside the first plane, which comes in two
// records (a surrogate pair), is kept in `high_surrogate` between calls until its second half
// comes. Left out: key releases, keys that give no character (arrows, function keys, the
// modifiers), ESC (a terminal would start an escape sequence with it, which the console never
// sends), a half of a pair that has no other half, and every record that is no key.
void AppendKeyText(const INPUT_RECORD* records, size_t count, wchar_t& high_surrogate,
                   std::string& out);

}  // namespace kav
