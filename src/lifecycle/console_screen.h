// The local console: plain lines at start-up, then the status screen with its log window, and a
// plain, cleared screen again when the module leaves the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/screen.h"
#include "platform/terminal.h"

namespace lifecycle {

// The local console: plain lines at start-up, then the status screen with its log window.
//
// The 80 x 25 model (screen()) always holds what the console shows. Where it goes depends on how
// the object was made: to a terminal (rendered with control sequences), to standard output as
// plain lines, or nowhere (tests).
class ConsoleScreen : public platform::Console {
 public:
  // The log window: columns 6 to 73, rows 4 to 20, text in attribute 30 (yellow on blue).
  static constexpr platform::Window kLogWindow{6, 4, 73, 20};
  static constexpr uint8_t kLogAttribute = 30;

  // Output: a terminal renderer when standard output is a terminal, plain lines otherwise.
  static std::unique_ptr<ConsoleScreen> ForStandardOutput();
  // For tests: the screen model only, nothing written anywhere; `pause` replaces the 1 s wait
  // (nothing waits when it is empty).
  static std::unique_ptr<ConsoleScreen> ModelOnly(std::function<void()> pause = nullptr);

  // Where the console's bytes go.
  enum class Output {
    kNone,      // nowhere: the model only
    kPlain,     // not a terminal: one plain, escaped text line per console line, no screen
                // (letters from 128 on as UTF-8 where the locale is UTF-8)
    kTerminal,  // a terminal: the screen rendered with control sequences while it stands
  };
  // For tests of the outputs: `sink` takes the bytes, `size` gives the terminal's size (asked
  // before every frame), `pause` replaces the 1 s wait. Does not touch the process's terminal.
  static std::unique_ptr<ConsoleScreen> WithOutput(
      Output output, platform::ByteSink sink, std::function<platform::TerminalSize()> size,
      std::function<void()> pause, platform::PlainText plain_text = platform::PlainText::kAscii);

  ~ConsoleScreen() override;
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  // Writes one whole line: on the plain screen before DrawConsoleScreen, into the log window
  // after it (scrolling it when the line ends on its last row), on the plain screen again after
  // Reset. A line longer than the window's width continues on the next row. Every byte of it is
  // a character: a CR or LF inside never breaks it (glyphs on a terminal, "\xNN" in plain lines).
  //
  // Nothing here waits for the output. A plain line that the output does not take now is
  // dropped, and the next line that gets through is preceded by a line with the count of those
  // dropped. A frame of the screen that the terminal does not take is dropped too; the model
  // keeps what it shows, and a later refresh draws it whole.
  void WriteLine(std::string_view line) override;
  // As WriteLine, but left out of plain output (kPlain) while idle lines are off; the screen
  // model, and so the status screen, keeps it.
  void WriteIdleLine(std::string_view line) override;
  // Whether plain output carries idle lines (it does until told otherwise).
  void SetIdleLines(bool shown) { idle_lines_ = shown; }
  // Waits 1 s (real) first, then draws the status screen and writes its first log line.
  void DrawConsoleScreen();
  // The settings file in force, which the status screen's title row names from then on ("none"
  // when empty); drawn with the next DrawConsoleScreen.
  void ShowSettingsFile(std::string_view file);
  // A framed box from column `left`, row `upper` to column `right`, row `lower` in the given
  // colours, with a shadow two columns right and one row below. Requires right <= 78, lower <= 24.
  void DrawBox(uint8_t left, uint8_t upper, uint8_t right, uint8_t lower, uint8_t fg, uint8_t bg);
  // Attribute 7, whole-screen window, cleared, cursor upper left; the terminal restored (later
  // lines are plain lines again).
  void Reset();
  // Looks at the terminal's size again and redraws when it changed or when the last frame was
  // not taken; sends on what the output did not take at once. Cheap; a main loop may call it on
  // every pass.
  void Refresh();

  const platform::Screen& screen() const;  // the 80x25 model, for tests

 private:
  ConsoleScreen(Output output, platform::ByteSink sink,
                std::function<platform::TerminalSize()> size, std::function<void()> pause,
                platform::PlainText plain_text);
  void DrawBoxCells(uint8_t left, uint8_t upper, uint8_t right, uint8_t lower, uint8_t fg,
                    uint8_t bg);
  // Brings the terminal up to date with the model: takes it over or gives it back as the status
  // screen stands and the terminal's size allows, and draws what changed. Returns whether the
  // screen is on the terminal (so that lines need not be printed as well).
  bool ShowOnTerminal();
  void LeaveTerminal();
  // Offers one line, with the count of lines dropped before it, and counts it when it is dropped.
  void OfferLine(std::string line);

  platform::Screen screen_;
  Output output_;
  platform::ByteSink sink_;
  std::function<platform::TerminalSize()> size_;
  std::function<void()> pause_;
  platform::PlainText plain_text_;
  bool idle_lines_ = true;
  platform::TerminalRenderer renderer_;
  bool arms_restore_ = false;    // the process's own terminal: a fatal end must restore it
  bool status_screen_ = false;   // between DrawConsoleScreen and Reset
  bool on_terminal_ = false;     // the terminal shows the rendered screen (alternate buffer)
  bool told_too_small_ = false;  // the operator knows that lines come plain for now
  int dropped_lines_ = 0;        // lines the output did not take since the last that got through
  std::string settings_title_;   // the title row's end: the settings file in force
};

}  // namespace lifecycle
