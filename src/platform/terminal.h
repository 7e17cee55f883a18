// Showing the screen model on a real terminal with ANSI control sequences, and the plain-text
// forms of console lines for outputs that are not terminals.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace platform {

// The terminal colour (0-7 normal, 8-15 bright, in ANSI order: black, red, green, yellow, blue,
// magenta, cyan, white) that shows a DOS colour 0-15 (black, blue, green, cyan, red, magenta,
// brown, light grey, then their bright forms). Only the low four bits of `dos_colour` count.
int AnsiColour(int dos_colour);

// The SGR sequence that sets a DOS attribute: foreground, background (bits 4-6) and, for bit 7,
// the terminal's blink. It starts from a reset, so it does not depend on what was set before.
std::string AttributeSgr(uint8_t attribute);

// The UTF-8 form of the glyph that code page 437 shows for a byte. Bytes below 32 and 127 give
// their visible glyphs (a smiley, a heart, an arrow ...), byte 0 a blank; never a control byte.
std::string_view Cp437ToUtf8(uint8_t byte);

// A console line for a terminal that is not under the screen's control: every byte as its
// code page 437 glyph, CR and LF included, so that the text stays on one line. Never holds a
// control byte. The line end is the caller's.
std::string LineForTerminal(std::string_view line);

// How plain lines show the bytes from 128 on: as "\xNN", or as their code page 437 glyphs in
// UTF-8, for a reader whose locale is UTF-8.
enum class PlainText { kAscii, kUtf8 };

// A console line for an output that is not a terminal (a file, a pipe): printable ASCII as it
// is, control bytes (below 32, CR and LF included, and 127) as "\xNN" with two lower-case hex
// digits, so that the text stays on one line, and the bytes from 128 on as "\xNN" too, or with
// kUtf8 as their code page 437 glyphs. The line end is the caller's.
std::string LineForPlainOutput(std::string_view line, PlainText text = PlainText::kAscii);

// kUtf8 when the locale that the environment names for characters (LC_ALL, else LC_CTYPE, else
// LANG: the first that is set and not empty) uses UTF-8, kAscii otherwise. Reads the
// environment only; the process's locale is left as it is. Always kAscii on Windows, whose plain
// outputs (pipes, files) have no locale to go by.
PlainText PlainTextOfLocale();

struct TerminalSize {
  int columns = 0;
  int rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// Turns the screen model into the bytes that show it on an ANSI terminal, keeping the last frame
// it produced so that a later frame carries only the cells that changed.
class TerminalRenderer {
 public:
  // Takes the terminal over: alternate screen buffer, cursor hidden, no automatic wrap, cleared.
  // The next Frame draws every cell.
  std::string Enter();
  // Gives the terminal back: colours reset, automatic wrap on, cursor shown, main buffer.
  static std::string_view Leave();

  // The bytes that bring a terminal of `size` from the last frame to `screen`: for each changed
  // cell a cursor move where the previous one did not leave it, its attribute where it differs
  // and its glyph. Cells beyond the terminal's right or lower edge are not drawn. After Enter,
  // Invalidate or a change of size or of `rows`, every cell that fits is drawn. Empty when
  // nothing changed.
  //
  // `rows` names the screen row that each terminal row shows, from the top (rows that the
  // terminal does not have are not drawn); empty shows the screen's rows in order.
  std::string Frame(const Screen& screen, TerminalSize size, const std::vector<int>& rows = {});

  // Forgets the last frame, so that the next Frame draws everything.
  void Invalidate() { valid_ = false; }

 private:
  std::array<Cell, kScreenColumns * kScreenRows> last_{};
  TerminalSize last_size_{};
  std::vector<int> last_rows_;
  bool valid_ = false;
};

// Something that is offered bytes and never waits for them to be taken: a file descriptor, a
// string in a test. It returns true when it took them (wrote them, or wrote a part and holds the
// rest, which goes out first with the next offer), false when it dropped them whole because the
// output takes nothing now (or is gone). An empty offer only sends what is held and returns
// whether nothing is held any more.
using ByteSink = std::function<bool(std::string_view)>;

// A sink for `fd` that never blocks, even where `fd` itself is a blocking pipe, socket or
// terminal shared with other processes (their view of `fd` is left as it is). Writes to a regular
// file are plain writes. Owns what it needs; `fd` stays open and the caller's.
ByteSink FdSink(int fd);

// Waits until what the sinks of the process have taken is written out, for as long as their
// readers go on reading; for a writer that is about to write to another output (standard error)
// what was offered before. Where a sink writes what it takes at once (POSIX), returns at once.
void WriteOutTakenOutput();

// Whether `fd` is a terminal, and its size ({0, 0} when it is not known).
bool IsTerminal(int fd);
TerminalSize QueryTerminalSize(int fd);

// While armed, a process end through platform::RunExitHooks (a fatal error, a signal) writes
// TerminalRenderer::Leave() to standard output. Arming registers the hook once per process; the
// hook only does an async-signal-safe write() of a fixed string.
// While armed, a stop of the process (Ctrl-Z) gives the terminal back the same way, and its
// continuation makes TakeTerminalResumed true once, so that the owner takes the terminal over
// and draws it whole again.
void ArmTerminalRestore();
void DisarmTerminalRestore();
bool TakeTerminalResumed();

}  // namespace platform
