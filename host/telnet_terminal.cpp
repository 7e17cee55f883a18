/*
 * Turns a telnet connection into typed lines, and text into what the client's terminal shows.
 * Receive passes bytes to libtelnet, whose events come back through OnEvent during the call and
 * become key edits, the width, the terminal type or output. Edit feeds the keys to the line editor
 * and queues finished lines for TakeLine. What is shown goes through Put and libtelnet into
 * output_. Once failed_ is set no more input is taken, while output still passes; ended_ stops
 * only the editing.
 */
#include "telnet_terminal.h"

#include <libtelnet.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace kav {
namespace {

constexpr int kNarrowest = 20;
constexpr int kWidest = 1000;
constexpr size_t kTerminalTypeBytes = 40;

// The second column is what this side agrees to do, the third what it lets the client do. The
// entry with -1 ends the table, which libtelnet reads without a count.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {-1, 0, 0},
};

}  // namespace

TelnetTerminal::TelnetTerminal(size_t line_limit, size_t line_queue)
    : line_limit_(line_limit), line_queue_(line_queue) {
  // libtelnet keeps `this` for its events, so the object must stay at its address as long as
  // telnet_ lives.
  telnet_ = telnet_init(kOptions, &TelnetTerminal::OnEvent, 0, this);
  if (telnet_ == nullptr) failed_ = true;
}

TelnetTerminal::~TelnetTerminal() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetTerminal::Start() {
  if (telnet_ == nullptr) return;
  // With this side echoing and go-aheads suppressed, common clients send each key as it is pressed
  // and stop showing it themselves, which the editor's own drawing relies on.
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  // Binary is asked for in both directions, so that bytes above 127 may pass each way.
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetTerminal::Receive(const char* data, size_t size, int64_t now_ms) {
  now_ms_ = now_ms;
  if (telnet_ == nullptr || failed_) return;
  const size_t taken = WithinSubnegotiationBound(data, size);
  telnet_recv(telnet_, data, taken);
  // Set only after telnet_recv, because Event drops input once failed_ is set, and the bytes
  // before the break are still to be handled.
  if (taken < size) failed_ = true;
}

// Follows the telnet framing beside libtelnet and returns how many bytes may be passed on: all, or
// those before the first one over the bound. The state outlives the call, since a subnegotiation
// may be split between reads. The option code counts too: a window size of NAWS 0 80 0 24 makes
// sub_bytes_ 5.
size_t TelnetTerminal::WithinSubnegotiationBound(const char* data, size_t size) {
  constexpr auto kIac = static_cast<unsigned char>(TELNET_IAC);
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    switch (scan_) {
      case Scan::kData:
        if (byte == kIac) scan_ = Scan::kIac;
        break;
      case Scan::kSubIac:
        if (byte == TELNET_SE) {
          scan_ = Scan::kData;
          break;
        }
        if (byte == kIac) {  // a data byte 255 of the subnegotiation
          scan_ = Scan::kSub;
          if (++sub_bytes_ > kLongestSubnegotiation) return i;
          break;
        }
        [[fallthrough]];  // the subnegotiation ends, and the byte is the command after IAC
      case Scan::kIac:
        // WILL, WONT, DO and DONT (251 to 254) carry one more byte. kOption steps over it, so that
        // an option numbered 255 is not read as an IAC.
        scan_ = byte == TELNET_SB                     ? Scan::kSub
                : byte >= TELNET_WILL && byte != kIac ? Scan::kOption
                                                      : Scan::kData;
        sub_bytes_ = 0;
        break;
      case Scan::kOption:
        scan_ = Scan::kData;
        break;
      case Scan::kSub:
        if (byte == kIac) {
          scan_ = Scan::kSubIac;
        } else if (++sub_bytes_ > kLongestSubnegotiation) {
          return i;
        }
        break;
    }
  }
  return size;
}

void TelnetTerminal::Tick(int64_t now_ms) {
  now_ms_ = now_ms;
  // An ESC has waited its full time; feeding no bytes lets the editor drop it. WaitLimit gives -1
  // when nothing waits, so an idle tick does nothing.
  if (editor_.WaitLimit(now_ms) == 0) Edit("");
}

bool TelnetTerminal::TakeLine(TypedLine& line) {
  if (lines_.empty()) return false;
  line = std::move(lines_.front());
  lines_.pop_front();
  return true;
}

size_t TelnetTerminal::TakeDroppedLines() {
  return std::exchange(dropped_, 0);
}

void TelnetTerminal::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetTerminal*>(self)->Event(*event);
}

void TelnetTerminal::Event(telnet_event_t& event) {
  if (failed_ && event.type != TELNET_EV_SEND) return;  // nothing after the break is taken
  switch (event.type) {
    case TELNET_EV_DATA: {
      const std::string_view bytes(event.data.buffer, event.data.size);
      if (charset_ == Charset::kUtf8) {
        Edit(std::string(bytes));
        break;
      }
      std::string utf8;  // code page 437 as the editor takes it; keys below 128 as they are
      for (const char c : bytes) {
        utf8 += static_cast<unsigned char>(c) < 128 ? std::string(1, c)
                                                    : HostGlyph(static_cast<uint8_t>(c));
      }
      Edit(utf8);
      break;
    }
    case TELNET_EV_SEND:
      output_.append(event.data.buffer, event.data.size);
      break;
    case TELNET_EV_WILL:
      if (event.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
      break;
    case TELNET_EV_WONT:
      // A refusal settles the question too: nobody need wait for a type any longer.
      if (event.neg.telopt == TELNET_TELOPT_TTYPE) terminal_type_known_ = true;
      break;
    case TELNET_EV_TTYPE:
      // Only the first answer counts.
      if (event.ttype.cmd == TELNET_TTYPE_IS && !terminal_type_known_) {
        terminal_type_.clear();
        for (const char* c = event.ttype.name; c != nullptr && *c != '\0'; ++c) {
          if (terminal_type_.size() == kTerminalTypeBytes) break;
          const auto byte = static_cast<unsigned char>(*c);
          // Keeps printable ASCII without spaces, in capitals: "xterm-256color" becomes
          // "XTERM-256COLOR".
          if (byte > 32 && byte < 127) {
            terminal_type_ += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 32 : byte);
          }
        }
        terminal_type_known_ = true;
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size >= 4) {
        // Two bytes, the high one first: 0 and 80 give 80, 1 and 44 give 300. The casts keep bytes
        // above 127 from counting as negative.
        const int columns = static_cast<unsigned char>(event.sub.buffer[0]) * 256 +
                            static_cast<unsigned char>(event.sub.buffer[1]);
        if (columns == 0) break;  // the client does not know
        const int width = std::clamp(columns, kNarrowest, kWidest);
        if (width != width_) {
          width_ = width;
          Redraw();
        }
      }
      break;
    case TELNET_EV_IAC:
      // The telnet commands for erasing a character, erasing a line and interrupting act as the
      // keys Backspace, Ctrl-U and Ctrl-C.
      if (event.iac.cmd == TELNET_EC) Edit("\x7f");
      if (event.iac.cmd == TELNET_EL) Edit("\x15");
      if (event.iac.cmd == TELNET_IP) Edit("\x03");
      break;
    case TELNET_EV_ERROR:
      failed_ = true;
      break;
    default:
      break;
  }
}

void TelnetTerminal::Edit(const std::string& utf8) {
  if (ended_) return;
  LineEditor::Result edited = editor_.Feed(utf8, now_ms_);
  for (const std::string& line : edited.lines) {
    // What was sent stays on the screen whole, the terminal wrapping it where it must.
    Put("\r\033[K" + ToTerminalText(prompt_) + line + "\n");
    std::string host = FromTerminalText(line);
    // More question marks after the conversion than were typed mean that characters were lost:
    // "why?" with one before and one after is not lossy. Counted before the cut below, which could
    // remove some.
    const bool lossy =
        std::count(host.begin(), host.end(), '?') > std::count(line.begin(), line.end(), '?');
    if (host.size() > line_limit_) host.resize(line_limit_);
    // When the queue is full the new line is dropped and the older ones stay.
    if (lines_.size() < line_queue_) {
      lines_.push_back({std::move(host), lossy});
    } else {
      ++dropped_;
    }
  }
  if (edited.ended) ended_ = true;
  // A finished line has left the cursor on an empty row, so the prompt is drawn again even if the
  // editor reports no change.
  if (edited.changed || !edited.lines.empty()) Redraw();
}

std::string TelnetTerminal::Row() {
  return editor_.Draw(ToTerminalText(prompt_), width_);
}

void TelnetTerminal::Redraw() {
  Put(Row());
}

void TelnetTerminal::SetPrompt(const std::string& host_text) {
  prompt_ = host_text;
  Redraw();
}

// Clears the input row, writes the text in its place and draws the input row again below it, so
// that output does not break up what is being typed.
void TelnetTerminal::Show(const std::string& rendered) {
  Put("\r\033[K" + rendered + "\n" + Row());
}

void TelnetTerminal::ShowHostText(const std::string& host_text, bool coloured) {
  Show(RenderText(host_text, coloured ? colour_ : Colour::kNone, width_));
}

// Draws no input row afterwards; character set and line ends are still converted in Put.
void TelnetTerminal::SendRaw(const std::string& rendered) {
  Put(rendered);
}

std::string TelnetTerminal::ForTerminal(const std::string& rendered) const {
  const std::string bytes = charset_ == Charset::kCp437 ? FromTerminalText(rendered) : rendered;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (const char c : bytes) {
    // A terminal needs the carriage return to go back to the first column: "ab\n" goes out as
    // "ab\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void TelnetTerminal::Put(const std::string& rendered) {
  if (telnet_ == nullptr) return;
  const std::string bytes = ForTerminal(rendered);
  // telnet_send doubles a byte 255, which code page 437 text can hold, so that the client does not
  // take it for a command.
  telnet_send(telnet_, bytes.data(), bytes.size());
}

}  // namespace kav
