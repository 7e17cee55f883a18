#include "telnet_terminal.h"

#include <libtelnet.h>

#include <algorithm>
#include <utility>

namespace kav {
namespace {

constexpr int64_t kLoneEscapeMs = 250;
constexpr int kNarrowest = 20;
constexpr int kWidest = 1000;
constexpr size_t kTerminalTypeBytes = 40;

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// The number of bytes of the UTF-8 character that `lead` begins; 0 for a byte that begins none.
size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

TelnetTerminal::TelnetTerminal(size_t line_limit, size_t line_queue)
    : line_limit_(line_limit), line_queue_(line_queue) {
  telnet_ = telnet_init(kOptions, &TelnetTerminal::OnEvent, 0, this);
  if (telnet_ == nullptr) failed_ = true;
}

TelnetTerminal::~TelnetTerminal() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetTerminal::Start() {
  if (telnet_ == nullptr) return;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetTerminal::Receive(const char* data, size_t size, int64_t now_ms) {
  now_ms_ = now_ms;
  if (telnet_ != nullptr && !failed_) telnet_recv(telnet_, data, size);
}

void TelnetTerminal::Tick(int64_t now_ms) {
  now_ms_ = now_ms;
  if (escape_ == 1 && now_ms - escape_at_ >= kLoneEscapeMs) {
    escape_ = 0;
    Erase(true);
  }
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
  switch (event.type) {
    case TELNET_EV_DATA:
      for (size_t i = 0; i < event.data.size; ++i) {
        Key(static_cast<unsigned char>(event.data.buffer[i]));
      }
      break;
    case TELNET_EV_SEND:
      output_.append(event.data.buffer, event.data.size);
      break;
    case TELNET_EV_WILL:
      if (event.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
      break;
    case TELNET_EV_WONT:
      if (event.neg.telopt == TELNET_TELOPT_TTYPE) terminal_type_known_ = true;
      break;
    case TELNET_EV_TTYPE:
      if (event.ttype.cmd == TELNET_TTYPE_IS && !terminal_type_known_) {
        terminal_type_.clear();
        for (const char* c = event.ttype.name; c != nullptr && *c != '\0'; ++c) {
          if (terminal_type_.size() == kTerminalTypeBytes) break;
          const auto byte = static_cast<unsigned char>(*c);
          if (byte > 32 && byte < 127) {
            terminal_type_ += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 32 : byte);
          }
        }
        terminal_type_known_ = true;
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size >= 4) {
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
      if (event.iac.cmd == TELNET_EC) Erase(false);
      if (event.iac.cmd == TELNET_EL) Erase(true);
      if (event.iac.cmd == TELNET_IP) ended_ = true;
      break;
    case TELNET_EV_ERROR:
      failed_ = true;
      break;
    default:
      break;
  }
}

void TelnetTerminal::Key(unsigned char byte) {
  if (ended_) return;
  if (after_cr_) {
    after_cr_ = false;
    if (byte == '\n' || byte == 0) return;
  }
  if (escape_ == 1) {
    if (byte == '[' || byte == 'O') {
      escape_ = 2;
      return;
    }
    escape_ = 0;
    Erase(true);  // the ESC was a key of its own
  } else if (escape_ == 2) {
    if (byte >= 0x40 && byte <= 0x7E) escape_ = 0;
    return;
  }
  if (byte < 32 || byte == 127) utf8_.clear();
  switch (byte) {
    case '\r':
      after_cr_ = true;
      EndLine();
      return;
    case '\n':
      EndLine();
      return;
    case 3:
      ended_ = true;
      return;
    case 4:
      if (line_.empty()) ended_ = true;
      return;
    case 8:
    case 127:
      Erase(false);
      return;
    case 21:
      Erase(true);
      return;
    case 27:
      escape_ = 1;
      escape_at_ = now_ms_;
      return;
    default:
      break;
  }
  if (byte < 32) return;  // no other control byte goes into a line
  if (charset_ == Charset::kCp437) {
    AddCharacter(static_cast<char>(byte));
    return;
  }
  if (byte < 0x80) {
    if (!utf8_.empty()) {
      utf8_.clear();
      line_lossy_ = true;
      AddCharacter('?');
    }
    AddCharacter(static_cast<char>(byte));
    return;
  }
  const bool continuation = (byte & 0xC0) == 0x80;
  if (!continuation || utf8_.empty()) {
    if (!utf8_.empty() || continuation || Utf8Length(byte) == 0) {
      utf8_.clear();
      line_lossy_ = true;
      AddCharacter('?');
      if (continuation || Utf8Length(byte) == 0) return;
    }
    utf8_ = static_cast<char>(byte);
    return;
  }
  utf8_ += static_cast<char>(byte);
  if (utf8_.size() < Utf8Length(static_cast<unsigned char>(utf8_[0]))) return;
  const std::string host = FromTerminalText(utf8_);
  utf8_.clear();
  if (host == "?") line_lossy_ = true;
  AddCharacter(host.empty() ? '?' : host[0]);
}

void TelnetTerminal::AddCharacter(char host_byte) {
  if (line_.size() >= line_limit_) {
    Put("\a");
    return;
  }
  line_ += host_byte;
  if (line_.size() - shown_from_ < Room()) {
    Put(ToTerminalText(std::string(1, host_byte)));
  } else {  // the row is full: it moves on by half its width
    shown_from_ = line_.size() - Room() / 2;
    Redraw();
  }
}

void TelnetTerminal::EndLine() {
  TypedLine typed{std::exchange(line_, {}), std::exchange(line_lossy_, false)};
  shown_from_ = 0;
  if (lines_.size() < line_queue_) {
    lines_.push_back(std::move(typed));
  } else {
    ++dropped_;
  }
  Put("\n" + InputRow());
}

void TelnetTerminal::Erase(bool whole_line) {
  if (line_.empty()) return;
  if (whole_line) {
    line_.clear();
    line_lossy_ = false;
    shown_from_ = 0;
    Redraw();
    return;
  }
  line_.pop_back();
  if (line_.size() > shown_from_ || shown_from_ == 0) {
    Put("\b \b");
  } else {  // the row is empty and the line goes on to the left: half a row of it comes back
    shown_from_ = line_.size() > Room() / 2 ? line_.size() - Room() / 2 : 0;
    Redraw();
  }
}

size_t TelnetTerminal::Room() const {
  const size_t columns = static_cast<size_t>(width_) - 1;
  return prompt_.size() + 10 > columns ? columns : columns - prompt_.size();
}

std::string TelnetTerminal::InputRow() {
  if (shown_from_ > line_.size() || line_.size() - shown_from_ >= Room()) {
    shown_from_ = line_.size() > Room() / 2 ? line_.size() - Room() / 2 : 0;
  }
  const size_t columns = static_cast<size_t>(width_) - 1;
  const std::string prompt = prompt_.size() + 10 > columns ? "" : prompt_;  // too narrow for both
  return ToTerminalText(prompt) + ToTerminalText(line_.substr(shown_from_));
}

void TelnetTerminal::Redraw() {
  Put("\r\033[K" + InputRow());
}

void TelnetTerminal::SetPrompt(const std::string& host_text) {
  prompt_ = host_text;
  Redraw();
}

void TelnetTerminal::Show(const std::string& rendered) {
  Put("\r\033[K" + rendered + "\n" + InputRow());
}

void TelnetTerminal::ShowHostText(const std::string& host_text, bool coloured) {
  Show(RenderText(host_text, coloured ? colour_ : Colour::kNone, width_));
}

void TelnetTerminal::SendRaw(const std::string& rendered) {
  Put(rendered);
}

std::string TelnetTerminal::ForTerminal(const std::string& rendered) const {
  const std::string bytes = charset_ == Charset::kCp437 ? FromTerminalText(rendered) : rendered;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (const char c : bytes) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void TelnetTerminal::Put(const std::string& rendered) {
  if (telnet_ == nullptr) return;
  const std::string bytes = ForTerminal(rendered);
  telnet_send(telnet_, bytes.data(), bytes.size());
}

}  // namespace kav
