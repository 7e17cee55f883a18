#include "lifecycle/console_screen.h"

namespace lifecycle {

ConsoleScreen::ConsoleScreen() = default;
ConsoleScreen::~ConsoleScreen() = default;

std::unique_ptr<ConsoleScreen> ConsoleScreen::ForStandardOutput() {
  return std::unique_ptr<ConsoleScreen>(new ConsoleScreen());
}

std::unique_ptr<ConsoleScreen> ConsoleScreen::ModelOnly(std::function<void()> pause) {
  auto console = std::unique_ptr<ConsoleScreen>(new ConsoleScreen());
  console->pause_ = std::move(pause);
  return console;
}

void ConsoleScreen::WriteLine(std::string_view line) { screen_.WriteLine(line); }
void ConsoleScreen::DrawConsoleScreen() {}
void ConsoleScreen::DrawBox(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void ConsoleScreen::Reset() { screen_ = platform::Screen(); }
void ConsoleScreen::Refresh() {}
const platform::Screen& ConsoleScreen::screen() const { return screen_; }

}  // namespace lifecycle
