// What the Windows console's input records mean as typed text; only user_console_windows.cpp
// and its test use it.
#pragma once

#include <cstddef>
#include <string>

#include "host_windows.h"

namespace kav {

// Appends the characters that the records type to `out`, in UTF-8, as a terminal sends them: a
// key going down gives its character as often as it repeats; a number typed with Alt held gives
// its character when Alt goes up; a character outside the first plane, which comes in two
// records (a surrogate pair), is kept in `high_surrogate` between calls until its second half
// comes. The arrows, Home, End and Delete give the escape sequences a terminal sends for them
// (ESC [ A and so on). Left out: key releases, the other keys that give no character (function
// keys, the modifiers), ESC (which on a terminal has to wait to be told from the start of a
// sequence, and does nothing in the chat), a half of a pair that has no other half, and every
// record that is no key.
void AppendKeyText(const INPUT_RECORD* records, size_t count, wchar_t& high_surrogate,
                   std::string& out);

}  // namespace kav
