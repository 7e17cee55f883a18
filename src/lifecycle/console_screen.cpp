#include "lifecycle/console_screen.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lifecycle {
namespace {

constexpr uint8_t kBackgroundCharacter = 176;  // light shade
constexpr uint8_t kBackgroundAttribute = 113;  // blue on light grey
constexpr uint8_t kTitleAttribute = 116;       // red on light grey
constexpr uint8_t kStatusAttribute = 112;      // black on light grey
constexpr uint8_t kShadowAttribute = 8;        // dark grey on black
constexpr uint8_t kPlainAttribute = 7;         // light grey on black

// The smallest terminal on which the status screen is drawn: the log window's width, and rows
// for the title, the box's top, kLeastLogRows of the log window, the box's bottom and the status
// row.
constexpr int kLeastLogRows = 8;
constexpr int kLeastColumns = ConsoleScreen::kLogWindow.right;
constexpr int kLeastRows = ConsoleScreen::kLogWindow.top - 1 + kLeastLogRows + 2;

constexpr std::string_view kTooSmallNotice =
    "(This terminal is smaller than 73 x 13, too small for the console screen; console lines "
    "follow as plain lines.)";

// The screen rows that a terminal of `rows` rows (at least kLeastRows) shows, from the top. All
// 25 when they fit. Otherwise the status row stands on the terminal's last row, and the rows
// above it leave out first the background below the box, then the shadow's row, then rows of
// the log window: those that the window is shortened by are the ones farthest from the row of
// its newest line (`cursor_row`, where the next line goes), so that the newest lines show.
std::vector<int> ShownRows(int rows, int cursor_row) {
  std::vector<int> shown;
  if (rows >= platform::kScreenRows) return shown;  // all of them, in order
  const platform::Window log = ConsoleScreen::kLogWindow;
  const int room = rows - 1;  // above the status row
  const int fixed = log.top;  // rows 1 to 3 and the box's bottom row
  const int below_box =
      std::clamp(room - fixed - log.height(), 0, platform::kScreenRows - 1 - (log.bottom + 1));
  const int log_rows = std::min(log.height(), room - fixed - below_box);
  const int first_log_row =
      std::clamp(cursor_row - log_rows + 1, log.top, log.bottom - log_rows + 1);
  for (int row = 1; row < log.top; ++row) shown.push_back(row);
  for (int row = first_log_row; row < first_log_row + log_rows; ++row) shown.push_back(row);
  for (int row = log.bottom + 1; row <= log.bottom + 1 + below_box; ++row) shown.push_back(row);
  shown.push_back(platform::kScreenRows);
  return shown;
}

}  // namespace

ConsoleScreen::ConsoleScreen(Output output, platform::ByteSink sink,
                             std::function<platform::TerminalSize()> size,
                             std::function<void()> pause, platform::PlainText plain_text)
    : output_(output),
      sink_(std::move(sink)),
      size_(std::move(size)),
      pause_(std::move(pause)),
      plain_text_(plain_text) {}

ConsoleScreen::~ConsoleScreen() {
  LeaveTerminal();
}

std::unique_ptr<ConsoleScreen> ConsoleScreen::ForStandardOutput() {
  // Standard output is written here alone, not through stdio, whose flush would wait for a
  // reader that has stopped reading.
  platform::ByteSink out = platform::FdSink(STDOUT_FILENO);
  if (!platform::IsTerminal(STDOUT_FILENO)) {
    return std::unique_ptr<ConsoleScreen>(new ConsoleScreen(
        Output::kPlain, std::move(out), nullptr, nullptr, platform::PlainTextOfLocale()));
  }
  auto console = std::unique_ptr<ConsoleScreen>(new ConsoleScreen(
      Output::kTerminal, std::move(out), [] { return platform::QueryTerminalSize(STDOUT_FILENO); },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); },
      platform::PlainText::kAscii));
  console->arms_restore_ = true;
  return console;
}

std::unique_ptr<ConsoleScreen> ConsoleScreen::ModelOnly(std::function<void()> pause) {
  return std::unique_ptr<ConsoleScreen>(new ConsoleScreen(
      Output::kNone, nullptr, nullptr, std::move(pause), platform::PlainText::kAscii));
}

std::unique_ptr<ConsoleScreen> ConsoleScreen::WithOutput(
    Output output, platform::ByteSink sink, std::function<platform::TerminalSize()> size,
    std::function<void()> pause, platform::PlainText plain_text) {
  return std::unique_ptr<ConsoleScreen>(
      new ConsoleScreen(output, std::move(sink), std::move(size), std::move(pause), plain_text));
}

void ConsoleScreen::WriteLine(std::string_view line) {
  screen_.WriteLine(line);
  switch (output_) {
    case Output::kNone:
      return;
    case Output::kPlain:
      OfferLine(platform::LineForPlainOutput(line, plain_text_) + "\n");
      return;
    case Output::kTerminal:
      // "\r\n": the keyboard may have the terminal in raw mode, where "\n" does not return.
      if (!ShowOnTerminal()) OfferLine(platform::LineForTerminal(line) + "\r\n");
      return;
  }
}

void ConsoleScreen::WriteIdleLine(std::string_view line) {
  if (output_ == Output::kPlain && !idle_lines_) {
    screen_.WriteLine(line);
    return;
  }
  WriteLine(line);
}

void ConsoleScreen::OfferLine(std::string line) {
  if (dropped_lines_ > 0) {
    std::string notice = '(' + std::to_string(dropped_lines_);
    notice += dropped_lines_ == 1 ? " console line was" : " console lines were";
    notice += " dropped: the output took nothing)";
    notice += output_ == Output::kTerminal ? "\r\n" : "\n";
    line.insert(0, notice);
  }
  if (sink_(line)) {
    dropped_lines_ = 0;
  } else {
    ++dropped_lines_;
  }
}

void ConsoleScreen::DrawConsoleScreen() {
  // The lines of start-up and log on stay readable for a second; plain output has no screen to
  // replace them, so it does not wait.
  if (output_ != Output::kPlain && pause_) pause_();
  screen_.ClearWindow();

  screen_.SetAttribute(kBackgroundAttribute);
  screen_.GoToXY(1, 1);
  for (int i = 0; i < platform::kScreenColumns * (platform::kScreenRows - 1); ++i) {
    screen_.Put(kBackgroundCharacter);
  }

  screen_.SetAttribute(kTitleAttribute);
  screen_.GoToXY(1, 1);
  screen_.ClearToEndOfLine();
  screen_.GoToXY(3, 1);
  screen_.Write("VELDRA v2.00");
  if (!settings_title_.empty()) {
    screen_.GoToXY(platform::kScreenColumns - static_cast<int>(settings_title_.size()) - 1, 1);
    screen_.Write(settings_title_);
  }

  DrawBoxCells(5, 3, 74, 21, 15, 1);

  screen_.SetAttribute(kStatusAttribute);
  screen_.GoToXY(1, platform::kScreenRows);
  screen_.Write(" Press <ESC> to deactivate blackjack");
  screen_.ClearToEndOfLine();

  screen_.SetWindow(kLogWindow.left, kLogWindow.top, kLogWindow.right, kLogWindow.bottom);
  screen_.SetAttribute(platform::MakeAttribute(14, 1));
  status_screen_ = true;
  told_too_small_ = false;
  WriteLine("Waiting for people to join blackjack.");
}

void ConsoleScreen::ShowSettingsFile(std::string_view file) {
  // The row keeps the title and a gap: a long path shows its end, where the file's name is.
  constexpr size_t kRoom = platform::kScreenColumns - 18;
  std::string title = "Settings: " + std::string(file.empty() ? "none" : file);
  if (title.size() > kRoom) title = "Settings: ..." + title.substr(title.size() - (kRoom - 13));
  settings_title_ = title;
}

void ConsoleScreen::DrawBox(uint8_t left, uint8_t upper, uint8_t right, uint8_t lower, uint8_t fg,
                            uint8_t bg) {
  DrawBoxCells(left, upper, right, lower, fg, bg);
  if (output_ == Output::kTerminal) ShowOnTerminal();
}

void ConsoleScreen::DrawBoxCells(uint8_t left, uint8_t upper, uint8_t right, uint8_t lower,
                                 uint8_t fg, uint8_t bg) {
  uint8_t attribute = platform::MakeAttribute(fg, bg);
  screen_.SetAttribute(attribute);
  screen_.SetWindow(left, upper, right, lower);
  screen_.ClearWindow();
  screen_.SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);

  auto frame = [&](int column, int row, uint8_t character) {
    screen_.PutCell(column, row, platform::Cell{character, attribute});
  };
  frame(left, upper, 218);
  frame(right, upper, 191);
  frame(left, lower, 192);
  frame(right, lower, 217);
  for (int column = left + 1; column < right; ++column) {
    frame(column, upper, 196);
    frame(column, lower, 196);
  }
  for (int row = upper + 1; row < lower; ++row) {
    frame(left, row, 179);
    frame(right, row, 179);
  }

  // The shadow: attributes only, the characters underneath stay.
  for (int column = left + 2; column <= right + 2; ++column) {
    screen_.PutAttribute(column, lower + 1, kShadowAttribute);
  }
  for (int row = upper + 2; row <= lower + 1; ++row) {
    screen_.PutAttribute(right + 1, row, kShadowAttribute);
    screen_.PutAttribute(right + 2, row, kShadowAttribute);
  }
}

void ConsoleScreen::Reset() {
  screen_.SetAttribute(kPlainAttribute);
  screen_.SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
  screen_.ClearWindow();
  status_screen_ = false;
  LeaveTerminal();
}

void ConsoleScreen::Refresh() {
  if (output_ == Output::kTerminal && status_screen_ && ShowOnTerminal()) return;
  if (output_ != Output::kNone) sink_("");  // what the output did not take at once
}

const platform::Screen& ConsoleScreen::screen() const {
  return screen_;
}

bool ConsoleScreen::ShowOnTerminal() {
  if (!status_screen_) return false;
  platform::TerminalSize size = size_ ? size_() : platform::TerminalSize{};
  bool fits = size.columns >= kLeastColumns && size.rows >= kLeastRows;
  if (!fits) {
    LeaveTerminal();
    if (!told_too_small_) OfferLine(platform::LineForTerminal(kTooSmallNotice) + "\r\n");
    told_too_small_ = true;
    return false;
  }
  told_too_small_ = false;
  if (on_terminal_ && platform::TakeTerminalResumed()) on_terminal_ = false;  // back from Ctrl-Z
  // Frames that the terminal does not take are dropped; the model keeps everything, and the
  // next refresh tries again, drawing every cell.
  if (!on_terminal_) {
    if (!sink_(renderer_.Enter())) return true;
    on_terminal_ = true;
    if (arms_restore_) platform::ArmTerminalRestore();
  }
  std::string frame = renderer_.Frame(screen_, size, ShownRows(size.rows, screen_.cursor_row()));
  if (frame.empty()) {
    sink_("");
  } else if (!sink_(frame)) {
    renderer_.Invalidate();
  }
  return true;
}

void ConsoleScreen::LeaveTerminal() {
  if (!on_terminal_) return;
  sink_(platform::TerminalRenderer::Leave());
  on_terminal_ = false;
  if (arms_restore_) platform::DisarmTerminalRestore();
}

}  // namespace lifecycle
