// The local console: plain lines at start-up, then the status screen with its log window, and a
// plain, cleared screen again when the module leaves the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/console.h"
#include "platform/screen.h"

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

  ~ConsoleScreen() override;
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  // Writes one whole line: on the plain screen before DrawConsoleScreen, into the log window
  // after it (scrolling it when the line ends on its last row), on the plain screen again after
  // Reset. A line longer than the window's width continues on the next row.
  void WriteLine(std::string_view line) override;
  // Waits 1 s (real) first, then draws the status screen and writes its first log line.
  void DrawConsoleScreen();
  // A framed box from column `left`, row `upper` to column `right`, row `lower` in the given
  // colours, with a shadow two columns right and one row below. Requires right <= 78, lower <= 24.
  void DrawBox(uint8_t left, uint8_t upper, uint8_t right, uint8_t lower, uint8_t fg, uint8_t bg);
  // Attribute 7, whole-screen window, cleared, cursor upper left; the terminal restored.
  void Reset();
  // Looks at the terminal's size again and redraws when it changed. Cheap; a main loop may call
  // it on every pass. Does nothing without a terminal.
  void Refresh();

  const platform::Screen& screen() const;  // the 80x25 model, for tests

 private:
  ConsoleScreen();
  platform::Screen screen_;
  std::function<void()> pause_;
};

}  // namespace lifecycle
