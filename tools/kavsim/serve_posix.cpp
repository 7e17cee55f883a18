// kavsim serve: the host's users over telnet. One process, one thread, one wait on every socket:
// each connection is one user on a free node of the host, who chats as kavsim chat does; the
// host's files are the only way to the dealer, as for every other user. Every connection costs a
// bounded amount of memory and time: its typed line, its queue of lines, its output and the
// bytes read from it in one pass are all bounded, and one that breaks a bound is told (or, when
// it does not read, dropped) without holding up the others.
#include <algorithm>
#include <ctime>
#include <exception>
#include <memory>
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
#include "login_limits.h"
#include "socket_service.h"
#include "telnet_terminal.h"
#include "user_console.h"
#include "user_names.h"
#include "web_door.h"

namespace kavsim {
namespace {

constexpr int kPassMs = 10;           // the longest wait between two looks at the host's files
constexpr int kSoonAfterALineMs = 1;  // the wait after a pass that sent a line
constexpr size_t kReadBytes = 4096;   // read from one connection in one pass
constexpr size_t kOutputLimit = 64 * 1024;  // waiting for a client before it is dropped
constexpr size_t kLineLimit = 250;          // characters in a typed line
constexpr size_t kLineQueue = 16;           // lines typed ahead
constexpr double kLinesPerSecond = 4;       // taken from each user, after a burst of
constexpr double kLineBurst = 10;
constexpr int64_t kTerminalTypeWaitMs = 1500;
constexpr int64_t kClosingMs = 2000;  // for the last words to go out
constexpr int64_t kDealerLookEvery = 500;
constexpr int kAcceptsPerPass = 64;
// The longest a pass waits for the host's lock, for all its users together: what needs the lock
// after that waits for a later pass. While the lock stays held, the passes after the one that
// waited only try it once, so that the users who need no lock go on at the pace of the passes.
constexpr int64_t kLockWaitMs = 100;

void Log(const std::string& line) {
  const std::tm tm = kav::LocalTime(std::time(nullptr));
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  kav::WriteOut(std::string(stamp) + " " + line + "\n");
}

bool StartsWithAny(const std::string& text, std::initializer_list<std::string_view> starts) {
  for (std::string_view s : starts) {
    if (text.starts_with(s)) return true;
  }
  return false;
}

// The character set a terminal type stands for, when it tells: BBS terminal programs speak code
// page 437, the terminals of today UTF-8.
std::optional<kav::TelnetTerminal::Charset> CharsetOf(const std::string& type) {
  if (StartsWithAny(type, {"ANSI", "PCANSI", "SYNCTERM", "CP437", "IBMPC", "SCOANSI"})) {
    return kav::TelnetTerminal::Charset::kCp437;
  }
  if (StartsWithAny(
          type, {"XTERM", "SCREEN", "TMUX", "RXVT", "LINUX", "VT1", "VT2", "PUTTY", "KITTY",
                 "ALACRITTY", "FOOT", "WEZTERM", "ST-", "KONSOLE", "GNOME", "MINTTY", "ITERM"})) {
    return kav::TelnetTerminal::Charset::kUtf8;
  }
  return std::nullopt;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

struct Options {
  std::string address = "127.0.0.1:2323";  // telnet; empty for none
  std::string web;                         // the web door; empty for none
  int max_users = 254;
  int64_t idle_ms = 15 * 60 * 1000;
  int64_t login_ms = 60 * 1000;
  int logins_per_address = 4;  // connections from one address logging in at once
  int logins_per_minute = 20;  // connections admitted from one address a minute
};

class Session {
 public:
  enum class Phase { kTerminalType, kCharset, kName, kChat, kClosing };

  // `limits` has admitted the connection; it hears when it logs in or goes. `outbox`: where the
  // user's lines for the dealer wait for the end of the pass. `door`: the connection's protocol,
  // a telnet terminal when null. `id`: a number of its own.
  Session(int socket, uint64_t id, int64_t now, kav::LoginLimits& limits, kav::DealerOutbox& outbox,
          std::unique_ptr<kav::Door> door)
      : socket_(socket),
        id_(id),
        peer_(kav::SocketAddress(socket, true)),
        limits_(limits),
        outbox_(outbox),
        door_(door ? std::move(door)
                   : std::make_unique<kav::TelnetTerminal>(kLineLimit, kLineQueue)),
        telnet_(dynamic_cast<kav::TelnetTerminal*>(door_.get())),
        term_(*door_),
        connected_(now),
        last_input_(now),
        tokens_(kLineBurst),
        tokens_at_(now) {
    term_.Start();
    term_.SendRaw("Welcome to the blackjack table of kavsim.\n");
  }
  ~Session() {
    if (logging_in_) limits_.LoggedIn(peer_);
    kav::CloseSocket(socket_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int socket() const { return socket_; }
  uint64_t id() const { return id_; }
  const std::string& peer() const { return peer_; }
  Phase phase() const { return phase_; }
  kav::Door& term() { return term_; }
  kav::HostUser* user() { return user_ ? &*user_ : nullptr; }
  // Who the log lines name.
  std::string Who() const {
    if (!user_) return peer_;
    return kav::ToTerminalText(user_->name()) + " (node " + std::to_string(user_->node()) + ", " +
           peer_ + ")";
  }

  void Received(const char* data, size_t size, int64_t now) {
    last_input_ = now;
    term_.Receive(data, size, now);
  }

  // One pass of the session's own steps: what the user typed, and its time limits.
  void Step(kav::HostDir& dir, const Options& options, int64_t now) {
    term_.Tick(now);
    if (phase_ == Phase::kClosing) {
      LogOff();
      return;
    }
    if (term_.failed()) return Close(kav::kDropped, term_.Why(), "");
    if (term_.ended()) return Close(kav::kLogOff, term_.Why(), "You have left the host.");
    if (phase_ == Phase::kTerminalType && telnet_ == nullptr && term_.Open()) AskName();
    if (phase_ == Phase::kTerminalType && telnet_ != nullptr &&
        (telnet_->TerminalTypeKnown() || now - connected_ >= kTerminalTypeWaitMs)) {
      if (telnet_->TerminalType() == "DUMB") telnet_->SetColour(kav::Colour::kNone);
      if (std::optional<kav::TelnetTerminal::Charset> known = CharsetOf(telnet_->TerminalType())) {
        telnet_->SetCharset(*known);
        AskName();
      } else {
        phase_ = Phase::kCharset;
        term_.ShowHostText(
            "Which character set does your terminal use? Press Enter for UTF-8, "
            "or type 437 for code page 437 (BBS terminal programs).",
            false);
        term_.SetPrompt("Character set: ");
      }
    }
    try {
      if (phase_ == Phase::kName && user_) Announce();
      kav::TelnetTerminal::TypedLine line;
      while (phase_ != Phase::kClosing && phase_ != Phase::kTerminalType &&
             (phase_ != Phase::kChat || HasToken(now)) && NextLine(line)) {
        const bool chat = phase_ == Phase::kChat;
        if (phase_ == Phase::kCharset) {
          Charset(line.text);
        } else if (phase_ == Phase::kName) {
          Name(dir, line);
        } else if (!kav::HandleChatLine(*user_, line.text, Shower())) {
          Close(kav::kLogOff, "left", "You have left the host.");
        }
        waiting_.reset();  // done with: the next line is the terminal's
        if (chat) {
          tokens_ -= 1;
          sent_line_ = true;
        }
      }
    } catch (const kav::HostBusy&) {
      // The host's lock stayed held past the pass's deadline: the line that needed it waits in
      // waiting_ (or the announcement in Announce) and is tried again in the next pass.
      lock_busy_ = true;
    }
    if (term_.TakeDroppedLines() > 0 && phase_ == Phase::kChat) {
      term_.ShowHostText("(you have typed too far ahead of the host: lines were not sent)", false);
    }
    if (phase_ != Phase::kChat && phase_ != Phase::kClosing &&
        now - connected_ >= options.login_ms) {
      Close(0, "took too long to log in", "You have taken too long to log in. Goodbye.");
    }
    if (phase_ == Phase::kChat && now - last_input_ >= options.idle_ms) {
      Close(kav::kDropped, "idle",
            "You have typed nothing for " + std::to_string(options.idle_ms / 1000) +
                " seconds: goodbye.");
    }
  }

  // What has come for the user from the host.
  void Deliveries(bool flag_up, int64_t now) {
    if (phase_ != Phase::kChat) return;
    for (const kav::Message& m : user_->ReceiveWhenSettled(flag_up, now)) {
      term_.Show(kav::DescribeMessage(m, term_.colour(), term_.Width()));
      watch_->Saw(*user_, m, Shower());
    }
  }

  // Whether a typed line has gone to the host since the last call.
  bool TakeSentLine() { return std::exchange(sent_line_, false); }

  // The pass's deadline for the host's lock, for the user's own calls (HostDir::SetLockDeadline).
  void SetLockDeadline(int64_t deadline) {
    if (user_) user_->dir().SetLockDeadline(deadline);
  }
  // Whether the host's lock has been found held past its deadline since the last call.
  bool TakeLockBusy() { return std::exchange(lock_busy_, false); }

  void LookedForDealer(std::optional<int> dealer) {
    if (phase_ == Phase::kChat) watch_->Looked(*user_, dealer, Shower());
  }

  // Sends what the system takes. False when the connection has failed.
  bool Flush() {
    const std::string& out = term_.Output();
    if (out.empty()) return true;
    const long sent = kav::WriteSocket(socket_, out.data(), out.size());
    if (sent < 0) return false;
    term_.Sent(static_cast<size_t>(sent));
    return true;
  }

  // Ends the session: the user, if he is on the host, leaves it with `type` (0: not logged on),
  // hearing `goodbye` if it is not empty; the connection closes once that has gone out.
  void Close(int type, const std::string& why, const std::string& goodbye) {
    if (phase_ == Phase::kClosing) return;
    phase_ = Phase::kClosing;
    closing_since_ = NowMs();
    term_.SetPrompt("");
    if (!goodbye.empty()) term_.ShowHostText(goodbye, false);
    term_.Closing();
    Log(Who() + " " + why);
    if (user_) log_off_ = type == 0 ? kav::kLogOff : type;
    LogOff();
  }

  // The log-off that Close began, once more if the host's lock kept it waiting: true when it is
  // done with (or failed for good, which the log says).
  bool LogOff() {
    if (log_off_ == 0) return true;
    try {
      user_->LogOff(log_off_);
    } catch (const kav::HostBusy&) {
      lock_busy_ = true;
      return false;
    } catch (const std::exception& e) {
      Log(Who() + ": cannot log off: " + e.what());
    }
    log_off_ = 0;
    return true;
  }

  bool LoggedOff() const { return log_off_ == 0; }

  // Done with: closed, logged off, and its last words out or out of time for them.
  bool Finished(int64_t now) const {
    return phase_ == Phase::kClosing && log_off_ == 0 &&
           (term_.Output().empty() || now - closing_since_ >= kClosingMs);
  }

 private:
  kav::ChatShow Shower() {
    return [this](const std::string& text, bool coloured) { term_.ShowHostText(text, coloured); };
  }

  void AskName() {
    phase_ = Phase::kName;
    term_.SetPrompt("Your name: ");
  }

  void Charset(const std::string& answer) {
    const std::string a = Lower(Trimmed(answer));
    if (a.empty() || a == "1" || a == "utf-8" || a == "utf8") {
      telnet_->SetCharset(kav::TelnetTerminal::Charset::kUtf8);
    } else if (a == "437" || a == "2" || a == "cp437") {
      telnet_->SetCharset(kav::TelnetTerminal::Charset::kCp437);
    } else {
      return;  // asked again by the prompt that stays
    }
    AskName();
  }

  void Name(kav::HostDir& dir, const kav::TelnetTerminal::TypedLine& line) {
    const std::string name = Trimmed(line.text);
    std::string error;
    if (name.empty()) return;
    const std::optional<std::string> refusal =
        line.lossy ? std::string(kav::kNameNotInCharset) : kav::CheckHostUserName(name);
    if (refusal) {
      term_.ShowHostText(*refusal, false);
      return;
    }
    const std::vector<std::string> handles = dir.Handles();
    for (int node : dir.NodesInUse()) {
      const auto at = static_cast<size_t>(node);
      if (at < handles.size() &&
          Lower(kav::PlainText(handles[at])) == Lower(kav::PlainText(name))) {
        term_.ShowHostText("Somebody on the host is called " + name + " already; choose another.",
                           false);
        return;
      }
    }
    Args args;
    args.dir = dir.path();
    args.values["--name"] = name;
    int node = 0;
    if (!ChooseUserNode(dir, args, node, error)) {
      Close(0, "found no free node", "Every node of the host is in use. Try again later.");
      return;
    }
    user_.emplace(dir, node, name);
    user_->SendThrough(&outbox_);
    waiting_.reset();  // the name is taken, whether the announcement waits or not
    Announce();
  }

  // Announces the user whose node is taken (HostUser::LogOn) and lets him chat. HostBusy leaves
  // him taken and unannounced, for the next pass to try again.
  void Announce() {
    user_->LogOn();
    const std::string& name = user_->name();
    const int node = user_->node();
    phase_ = Phase::kChat;
    limits_.LoggedIn(peer_);
    logging_in_ = false;
    Log(Who() + " logged on");
    term_.SetPrompt(name + "> ");
    term_.Chatting();
    term_.ShowHostText("You are " + name + " on node " + std::to_string(node) +
                           ". Type /help for the commands, /bj help for the dealer's, /quit to "
                           "leave.",
                       false);
    watch_.emplace(*user_, user_->Dealer(), Shower());
  }

  // The line to handle next: the one that waits for the host's lock, else the terminal's next.
  bool NextLine(kav::TelnetTerminal::TypedLine& line) {
    if (!waiting_) {
      if (!term_.TakeLine(line)) return false;
      waiting_ = line;
    }
    line = *waiting_;
    return true;
  }

  // The rate bound: a typed line is taken when a token is left (a burst of kLineBurst, then
  // kLinesPerSecond); until then it waits in the terminal's bounded queue of lines.
  bool HasToken(int64_t now) {
    tokens_ = std::min(kLineBurst,
                       tokens_ + static_cast<double>(now - tokens_at_) * kLinesPerSecond / 1000.0);
    tokens_at_ = now;
    return tokens_ >= 1;
  }

  int socket_;
  uint64_t id_;  // for the wait on the sockets
  std::string peer_;
  kav::LoginLimits& limits_;
  kav::DealerOutbox& outbox_;
  bool logging_in_ = true;
  std::unique_ptr<kav::Door> door_;
  kav::TelnetTerminal* telnet_;  // door_, when it is telnet's
  kav::Door& term_;
  Phase phase_ = Phase::kTerminalType;
  int64_t connected_;
  int64_t last_input_;
  int64_t closing_since_ = 0;
  double tokens_;
  int64_t tokens_at_;
  bool sent_line_ = false;
  bool lock_busy_ = false;
  std::optional<kav::TelnetTerminal::TypedLine> waiting_;  // taken, not yet done with
  int log_off_ = 0;  // the log-off (kLogOff, kDropped) still to be done, 0 for none
  std::optional<kav::HostUser> user_;
  std::optional<kav::DealerWatch> watch_;
};

bool ParseOptions(const Args& args, Options& options, std::string& error) {
  int64_t n = 0;
  if (auto it = args.values.find("--web"); it != args.values.end()) {
    options.web = it->second;
    options.address.clear();  // telnet too only when asked for
  }
  if (auto it = args.values.find("--listen"); it != args.values.end()) options.address = it->second;
  if (auto it = args.values.find("--max-users"); it != args.values.end()) {
    if (!ParseInt(it->second, 1, 254, n)) {
      error = "--max-users must be from 1 to 254";
      return false;
    }
    options.max_users = static_cast<int>(n);
  }
  if (auto it = args.values.find("--idle"); it != args.values.end()) {
    if (!ParseInt(it->second, 1, 86400, n)) {
      error = "--idle must be from 1 to 86400 seconds";
      return false;
    }
    options.idle_ms = n * 1000;
  }
  if (auto it = args.values.find("--logins-per-address"); it != args.values.end()) {
    if (!ParseInt(it->second, 1, 254, n)) {
      error = "--logins-per-address must be from 1 to 254";
      return false;
    }
    options.logins_per_address = static_cast<int>(n);
  }
  if (auto it = args.values.find("--logins-per-minute"); it != args.values.end()) {
    if (!ParseInt(it->second, 1, 100000, n)) {
      error = "--logins-per-minute must be from 1 to 100000";
      return false;
    }
    options.logins_per_minute = static_cast<int>(n);
  }
  if (auto it = args.values.find("--login"); it != args.values.end()) {
    if (!ParseInt(it->second, 1, 3600, n)) {
      error = "--login must be from 1 to 3600 seconds";
      return false;
    }
    options.login_ms = n * 1000;
  }
  return true;
}

// Tells a connection that it is not taken (over the web as an HTTP answer) and closes it.
void Refuse(int socket, bool web, const std::string& text) {
  const std::string line =
      web ? "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(text.size() + 2) + "\r\nConnection: close\r\n\r\n" + text + "\r\n"
          : text + "\r\n";
  kav::WriteSocket(socket, line.data(), line.size());  // what the system takes at once
  kav::CloseSocket(socket);
}

}  // namespace

int RunServe(int argc, char** argv) {
  Args args;
  Options options;
  std::string error;
  // "--web" alone is the web door at its default address.
  std::vector<char*> given(argv, argv + argc);
  std::string default_web = "127.0.0.1:8023";
  for (size_t i = 0; i < given.size(); ++i) {
    if (std::string_view(given[i]) != "--web") continue;
    const std::string next = i + 1 < given.size() ? given[i + 1] : "";
    const size_t colon = next.rfind(':');
    if (colon == std::string::npos || colon + 1 == next.size() ||
        next.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
      given.insert(given.begin() + static_cast<long>(i) + 1, default_web.data());
    }
  }
  if (!ParseArgs(static_cast<int>(given.size()), given.data(),
                 {"--listen", "--web", "--max-users", "--idle", "--login", "--logins-per-address",
                  "--logins-per-minute"},
                 {}, args, error) ||
      !ParseOptions(args, options, error)) {
    Complain("kavsim serve: " + error);
    return 2;
  }
  if (!options.web.empty() && NewWebDoor(kLineLimit, kLineQueue) == nullptr) {
    Complain(
        "kavsim serve: this kavsim was built without the web door (libwslay, "
        "libhttp-parser and nettle were not there)");
    return 2;
  }
  kav::HostDir dir(args.dir);
  dir.NodeCount();  // the host's files are there (it throws otherwise)
  struct Listener {
    int socket;
    bool web;
  };
  std::vector<Listener> listeners;
  std::string where;
  for (const auto& [address, web] : {std::pair{options.address, false}, {options.web, true}}) {
    if (address.empty()) continue;
    const int listener = kav::ListenOn(address, error);
    if (listener < 0) {
      Complain("kavsim serve: " + error);
      for (const Listener& l : listeners) kav::CloseSocket(l.socket);
      return 1;
    }
    listeners.push_back({listener, web});
    if (!where.empty()) where += " and on ";
    where += kav::SocketAddress(listener, false);
    if (!options.web.empty()) where += web ? " (web)" : " (telnet)";
  }
  kav::InstallStopRequests();
  Log("kavsim serve: listening on " + where + " for " + dir.path() + ", at most " +
      std::to_string(options.max_users) + " users");
  kav::LoginLimits limits(options.logins_per_address, options.logins_per_minute);
  kav::DealerOutbox outbox(dir);
  // After `limits`, which they tell as they go, and `outbox`, where their lines wait.
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<kav::SocketWait> waits;
  kav::SocketWaiter waiter;
  uint64_t connections = 0;
  int64_t dealer_looked = 0;
  bool lock_busy = false;  // the host's lock was found held past the last pass's deadline
  int next_wait = kPassMs;
  char buffer[kReadBytes];
  while (!kav::StopRequested()) {
    waits.clear();
    for (const Listener& l : listeners) waits.push_back({l.socket, true, false, 0});
    for (const auto& s : sessions) {
      waits.push_back({s->socket(), s->phase() != Session::Phase::kClosing,
                       !s->term().Output().empty(), s->id()});
    }
    waiter.Wait(waits, next_wait);
    int64_t now = NowMs();
    next_wait = kPassMs;
    const size_t waited = waits.size() - listeners.size();  // the sessions waited on
    for (size_t l = 0; l < listeners.size(); ++l) {
      const bool web = listeners[l].web;
      for (int i = 0; i < kAcceptsPerPass && waits[l].readable; ++i) {
        const int socket = kav::AcceptConnection(listeners[l].socket);
        if (socket < 0) break;
        if (sessions.size() >= static_cast<size_t>(options.max_users)) {
          Log("refused " + kav::SocketAddress(socket, true) + ": " +
              std::to_string(options.max_users) + " users are on");
          Refuse(socket, web,
                 "Sorry, the table is full: " + std::to_string(options.max_users) +
                     " users are on, as many as this server takes. Try again later.");
          continue;
        }
        const std::string peer = kav::SocketAddress(socket, true);
        const kav::LoginLimits::Verdict verdict = limits.Admit(peer, now);
        if (verdict != kav::LoginLimits::Verdict::kAdmit) {
          const bool at_once = verdict == kav::LoginLimits::Verdict::kTooManyAtOnce;
          const std::string count =
              std::to_string(at_once ? options.logins_per_address : options.logins_per_minute);
          Log("refused " + peer + ": " + count +
              (at_once ? " log-ins from its address at once"
                       : " log-ins from its address a minute"));
          Refuse(socket, web,
                 at_once ? "Sorry, " + count +
                               " connections from your address are logging in already, as "
                               "many as this server takes. Log in on one of them first."
                         : "Sorry, " + count +
                               " connections from your address in a minute are as many as "
                               "this server takes. Try again in a minute.");
          continue;
        }
        sessions.push_back(
            std::make_unique<Session>(socket, ++connections, now, limits, outbox,
                                      web ? NewWebDoor(kLineLimit, kLineQueue) : nullptr));
        Log("connection from " + sessions.back()->peer() + (web ? " (web)" : ""));
      }
    }
    for (size_t i = 0; i < waited; ++i) {  // the sessions waited on (not the new ones)
      Session& s = *sessions[i];
      if (!waits[i + listeners.size()].readable || s.phase() == Session::Phase::kClosing) continue;
      const long got = kav::ReadSocket(s.socket(), buffer, sizeof buffer);
      if (got > 0) s.Received(buffer, static_cast<size_t>(got), now);
      if (got == 0 || got == -2) s.Close(kav::kDropped, "lost the connection", "");
    }
    std::vector<uint8_t> flags;
    const bool look = now - dealer_looked >= kDealerLookEvery;
    std::optional<int> dealer;
    try {
      flags = dir.ReadFile("CHGIDX.TCH");
      if (look) dealer = dir.FindDealer();
    } catch (const std::exception& e) {
      Log(std::string("kavsim serve: ") + e.what());
    }
    if (look) dealer_looked = now;
    const int64_t lock_deadline = NowMs() + (lock_busy ? 0 : kLockWaitMs);
    dir.SetLockDeadline(lock_deadline);
    outbox.dir().SetLockDeadline(lock_deadline);
    lock_busy = false;
    for (const auto& s : sessions) {
      try {
        s->SetLockDeadline(lock_deadline);
        s->Step(dir, options, now);
        if (s->TakeLockBusy()) lock_busy = true;
        kav::HostUser* user = s->user();
        if (user != nullptr) {
          const size_t node = static_cast<size_t>(user->node());
          s->Deliveries(node < flags.size() && flags[node] == 1, now);
          if (look) s->LookedForDealer(dealer);
          // Not later than a drain is due; soon after a line went to the host, whose answer
          // is then most likely under way.
          if (const int64_t at = user->SettledAt(); at >= 0) {
            next_wait = std::clamp(static_cast<int>(at - now), 0, next_wait);
          }
          if (s->TakeSentLine()) next_wait = std::min(next_wait, kSoonAfterALineMs);
        }
      } catch (const std::exception& e) {
        s->Close(kav::kDropped, std::string("failed: ") + e.what(), "");
      }
      if (!s->Flush()) s->Close(kav::kDropped, "lost the connection", "");
      if (s->term().Output().size() > kOutputLimit) {
        Log(s->Who() + " does not read what is sent to it: dropped");
        s->Close(kav::kDropped, "dropped", "");
        s->term().Sent(s->term().Output().size());
      }
    }
    // The pass's lines for the dealer, all together; when the host's lock is held past the
    // deadline they wait for the next pass, before the lines typed then.
    try {
      outbox.Flush();
    } catch (const kav::HostBusy&) {
      lock_busy = true;
    } catch (const std::exception& e) {
      Log(std::string("kavsim serve: lines for the dealer not delivered: ") + e.what());
    }
    std::erase_if(sessions, [now](const auto& s) { return s->Finished(now); });
  }
  Log("kavsim serve: stopping; logging everybody off");
  for (const auto& s : sessions) {
    s->Close(kav::kLogOff, "logged off: the server stops", "The server is shutting down. Goodbye.");
  }
  const int64_t until = NowMs() + kClosingMs;
  outbox.dir().SetLockDeadline(until);
  while (!sessions.empty() && NowMs() < until) {
    for (const auto& s : sessions) {
      s->SetLockDeadline(until);
      if (!s->LogOff()) continue;  // the host's lock is held until the end
      if (!s->Flush()) s->term().Sent(s->term().Output().size());
    }
    std::erase_if(sessions,
                  [](const auto& s) { return s->LoggedOff() && s->term().Output().empty(); });
    if (!sessions.empty()) {
      waits.clear();
      for (const auto& s : sessions) waits.push_back({s->socket(), false, true, s->id()});
      waiter.Wait(waits, kPassMs);
    }
  }
  for (const auto& s : sessions) {
    if (!s->LogOff()) Log(s->Who() + ": cannot log off: the host's lock is held by another");
  }
  sessions.clear();
  for (const Listener& l : listeners) kav::CloseSocket(l.socket);
  Log("kavsim serve: stopped");
  return 0;
}

}  // namespace kavsim
