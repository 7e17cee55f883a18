// kavsim chat: a user at a terminal. On a terminal the input line is edited in raw mode (the keys
// and the history are line_editor.h's), so that arriving messages print above it without tearing
// it; from a pipe (or on a terminal that cannot erase a line, TERM=dumb), lines are read as they
// come. The host's files hold code page 437: what the user types and his name are taken into it,
// and everything shown is taken back.
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_lines.h"
#include "chat_session.h"
#include "host_text.h"
#include "host_user.h"
#include "kavsim.h"
#include "line_editor.h"
#include "user_console.h"
#include "user_names.h"

namespace kavsim {
namespace {

constexpr int kPollMs = 50;
constexpr int64_t kDealerLookEvery = 500;

bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

// Colours only on a terminal that shows them, and not for a user who asks for none (NO_COLOR set
// and not empty, --plain).
kav::Colour ChooseColour(const kav::UserConsole& console, bool plain) {
  const char* no_color = std::getenv("NO_COLOR");
  if (plain || (no_color != nullptr && *no_color != '\0') || DumbTerminal() ||
      !console.OutputIsTerminal()) {
    return kav::Colour::kNone;
  }
  return kav::Colour::kAnsi;
}

// The user's side of the terminal: shows whole texts and gathers typed lines.
class Terminal {
 public:
  Terminal(kav::UserConsole& console, std::string prompt)
      : console_(console), prompt_(std::move(prompt)) {
    editing_ = !DumbTerminal() && console_.StartRawKeys();
    if (editing_) kav::WriteOut(editor_.Draw(prompt_, Width()));
  }
  ~Terminal() { Restore(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void Restore() {
    if (!editing_) return;
    kav::WriteOut("\r\033[K");
    console_.StopRawKeys();
    editing_ = false;
  }

  // The width to wrap shown lines at: the terminal's, 0 (no wrapping) when it is not one.
  int Width() const { return console_.Width(); }

  // Shows a rendered text (it may hold line breaks) above the input line.
  void Show(const std::string& text) {
    if (editing_) {
      kav::WriteOut("\r\033[K" + text + "\n" + editor_.Draw(prompt_, Width()));
    } else {
      kav::WriteOut(text + "\n");
    }
  }

  // Waits up to `ms` for input; returns the lines completed. `ended` is set at the end of input
  // (Ctrl-D on an empty line, Ctrl-C, or the end of a pipe).
  std::vector<std::string> Poll(int ms, bool& ended) {
    std::vector<std::string> lines;
    std::string buffer;
    if (editing_) {
      const int limit = editor_.WaitLimit(NowMs());
      if (limit >= 0 && limit < ms) ms = limit;
    }
    const kav::UserConsole::Input got = console_.Read(ms, buffer);
    if (got == kav::UserConsole::Input::kEnd) {
      ended = true;
      if (!pending_.empty()) lines.push_back(std::exchange(pending_, {}));
      return lines;
    }
    if (!editing_) {
      for (const char c : buffer) {
        if (c == '\n') {
          lines.push_back(std::exchange(pending_, {}));
        } else {
          pending_ += c;
        }
      }
      return lines;
    }
    kav::LineEditor::Result edited = editor_.Feed(buffer, NowMs());
    for (std::string& line : edited.lines) {
      // What was sent stays on the screen whole, the terminal wrapping it where it must.
      kav::WriteOut("\r\033[K" + prompt_ + line + "\n");
      lines.push_back(std::move(line));
    }
    if (edited.ended) ended = true;
    if (edited.changed) kav::WriteOut(editor_.Draw(prompt_, Width()));
    return lines;
  }

 private:
  kav::UserConsole& console_;
  std::string prompt_;
  bool editing_ = false;
  kav::LineEditor editor_;
  std::string pending_;  // a piped line not yet ended
};

// Shows a text of the host's: the chat's own words plain, the host's in the user's colours.
kav::ChatShow ShowOn(Terminal& term, kav::Colour colour) {
  return [&term, colour](const std::string& host_text, bool coloured) {
    term.Show(kav::RenderText(host_text, coloured ? colour : kav::Colour::kNone, term.Width()));
  };
}

void Say(Terminal& term, const std::string& host_text) {
  ShowOn(term, kav::Colour::kNone)(host_text, false);
}

}  // namespace

int RunChat(int argc, char** argv) {
  Args args;
  std::string error;
  std::string name;
  if (!ParseArgs(argc, argv, {"--node", "--name"}, {"--female", "--plain", "--force", "--check"},
                 args, error)) {
    Complain("kavsim chat: " + error);
    return 2;
  }
  if (const std::optional<std::string> refusal = kav::CheckUserName(args.values["--name"], &name)) {
    Complain("kavsim chat: " + *refusal);
    return kRefusedName;
  }
  if (args.flags.count("--check") != 0) return 0;  // the arguments would do; nothing more
  args.values["--name"] = name;                    // the node is taken in the host's code page too
  kav::HostDir dir(args.dir);
  int node = 0;
  if (!ChooseUserNode(dir, args, node, error)) {
    Complain("kavsim chat: " + error);
    return 2;
  }
  kav::UserConsole console;
  const kav::Colour colour = ChooseColour(console, args.flags.count("--plain") != 0);
  kav::InstallStopRequests();
  kav::HostUser user(dir, node, name, args.flags.count("--female") != 0);
  user.LogOn();
  Terminal term(console, kav::ToTerminalText(user.name()) + "> ");
  Say(term, "You are " + user.name() + " on node " + std::to_string(node) +
                ". Type /help for the commands, /bj help for the dealer's, /quit to leave.");
  const kav::ChatShow show = ShowOn(term, colour);
  kav::DealerWatch watch(user, user.Dealer(), show);
  int64_t dealer_looked = NowMs();
  bool ended = false;
  try {
    while (!ended && !kav::StopRequested()) {
      for (const std::string& line : term.Poll(kPollMs, ended)) {
        if (!kav::HandleChatLine(user, kav::FromTerminalText(line), show)) ended = true;
        if (ended) break;
      }
      for (const kav::Message& m : user.Receive()) {
        term.Show(kav::DescribeMessage(m, colour, term.Width()));
        watch.Saw(user, m, show);
      }
      if (NowMs() - dealer_looked >= kDealerLookEvery) {
        dealer_looked = NowMs();
        watch.Looked(user, user.Dealer(), show);
      }
    }
  } catch (const std::exception& e) {
    term.Restore();
    Complain(std::string("kavsim chat: ") + e.what());
    user.LogOff();
    return 1;
  }
  user.LogOff();
  Say(term, "You have left the host.");
  term.Restore();
  return 0;
}

}  // namespace kavsim
