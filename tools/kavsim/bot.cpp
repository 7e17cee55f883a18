// kavsim bot: the BotPlayer on a real work directory, logging to standard output. Its name is
// taken into the host's code page 437 and its log shows the host's texts back in UTF-8.
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "actions.h"
#include "bot_player.h"
#include "host_text.h"
#include "host_user.h"
#include "kavsim.h"
#include "user_console.h"
#include "user_names.h"

namespace kavsim {
namespace {

constexpr int kPollMs = 50;
constexpr int64_t kDealerLookEvery = 500;

void Print(const std::string& name, const std::string& line) {
  const std::tm tm = kav::LocalTime(std::time(nullptr));
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  kav::WriteOut(std::string(stamp) + " " + kav::ToTerminalText(name) + ": " +
                kav::ToTerminalText(kav::PlainText(line)) + "\n");
}

// One number gives the upper bound and a quarter of it the lower: "2000" becomes 500 to 2000,
// while "300-900" gives both. `lo` and `hi` are written on success only, so a refusal leaves the
// caller's values as they were.
bool ParseThink(const std::string& text, int& lo, int& hi) {
  int64_t a = 0, b = 0;
  size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!ParseInt(text, 0, 60000, b)) return false;
    a = b / 4;
  } else if (!ParseInt(text.substr(0, dash), 0, 60000, a) ||
             !ParseInt(text.substr(dash + 1), 0, 60000, b) || a > b) {
    return false;
  }
  lo = static_cast<int>(a);
  hi = static_cast<int>(b);
  return true;
}

}  // namespace

int RunBot(int argc, char** argv) {
  Args args;
  std::string error;
  kav::BotConfig config;
  if (!ParseArgs(argc, argv,
                 {"--node", "--name", "--misbehave", "--seed", "--games", "--think", "--bet",
                  "--starting-balance", "--default-bet"},
                 {"--female", "--force", "--bank"}, args, error)) {
    Complain("kavsim bot: " + error);
    return 2;
  }
  if (const std::optional<std::string> refusal =
          kav::CheckUserName(args.values["--name"], &config.name)) {
    Complain("kavsim bot: " + *refusal);
    return kRefusedName;
  }
  // The process number tells apart bots started in the same second. The seed is printed after the
  // log-on, so that a later run can be given it with --seed.
  config.seed = static_cast<uint32_t>(std::time(nullptr)) ^ kav::ProcessId();
  int64_t n = 0;
  if (args.values.count("--seed")) {
    // A bad value is only noted in `error`, and the reading goes on; config may hold a useless
    // number until the check after ChooseUserNode ends the run. Of several bad options, the one
    // checked last is reported.
    if (!ParseInt(args.values["--seed"], 0, 4294967295, n)) error = "--seed must be a number";
    config.seed = static_cast<uint32_t>(n);
  }
  if (args.values.count("--games")) {
    if (!ParseInt(args.values["--games"], 0, 1000000, n)) error = "--games must be a number";
    config.games = static_cast<int>(n);
  }
  if (args.values.count("--bet")) {
    if (!ParseInt(args.values["--bet"], 1, 255, n)) error = "--bet must be from 1 to 255";
    config.bet = static_cast<int>(n);
  }
  // What the dealer's settings give a node new to the table.
  if (args.values.count("--starting-balance")) {
    if (!ParseInt(args.values["--starting-balance"], 0, 65535, n))
      error = "--starting-balance must be from 0 to 65535";
    config.starting_balance = static_cast<long>(n);
  }
  if (args.values.count("--default-bet")) {
    if (!ParseInt(args.values["--default-bet"], 1, 255, n))
      error = "--default-bet must be from 1 to 255";
    config.default_bet = static_cast<long>(n);
  }
  if (args.values.count("--think") &&
      !ParseThink(args.values["--think"], config.think_min_ms, config.think_max_ms)) {
    error = "--think takes MS or LO-HI (milliseconds)";
  }
  std::string unknown;
  if (args.values.count("--misbehave") &&
      !kav::ParseMisbehaviours(args.values["--misbehave"], config.misbehave, unknown)) {
    error = "unknown misbehaviour \"" + unknown + "\"";
  }
  args.values["--name"] = config.name;  // the node is taken in the host's code page too
  kav::HostDir dir(args.dir);
  int node = 0;
  // Tried only when every option was good, because it takes the node at once: a usage error must
  // not leave a node claimed.
  if (error.empty()) ChooseUserNode(dir, args, node, error);
  if (!error.empty()) {
    Complain("kavsim bot: " + error);
    return 2;
  }

  config.bank = args.flags.count("--bank") != 0;
  kav::InstallStopRequests();
  kav::HostUser user(dir, node, config.name, args.flags.count("--female") != 0);
  kav::BotPlayer bot(config);
  user.LogOn();
  Print(config.name, "logged on at node " + std::to_string(node) + " (seed " +
                         std::to_string(config.seed) + ")");
  // Lowered by kLeave and kDrop, raised again by kReturn. While it is false no messages are taken
  // for the bot, and neither the end of the run nor the error path logs off a second time.
  bool on_host = true;
  // Zero lies far behind the steady clock as a rule, so the first pass already looks for the
  // dealer and Step starts out knowing whether there is one.
  int64_t dealer_looked = 0;
  try {
    while (!bot.done()) {
      const int64_t now = NowMs();
      // A stop does not end the loop by itself: the bot is told, and its Step may still return
      // outputs to carry out until done() is true.
      if (kav::StopRequested()) bot.RequestStop();
      if (on_host) {
        for (const kav::Message& m : user.Receive()) bot.Observe(m, now);
      }
      if (now - dealer_looked >= kDealerLookEvery) {
        bot.SetDealer(user.Dealer().has_value(), now);
        dealer_looked = now;
      }
      // Step comes after Observe and SetDealer, and all three get the same `now`, so that what the
      // bot decides rests on the messages and the dealer of this very pass.
      for (const kav::BotOutput& out : bot.Step(now)) {
        using Kind = kav::BotOutput::Kind;
        switch (out.kind) {
          case Kind::kCommand:
            if (!user.SendToDealer(out.text))
              Print(config.name, "no dealer for: /bj " + out.text);
            else
              Print(config.name, "/bj " + out.text);
            break;
          case Kind::kPublic:
            user.SendPublic(out.text);
            Print(config.name, "says in public: " + out.text);
            break;
          case Kind::kAbuse: {
            const kav::ActionVerb* verb = kav::FindVerb(out.text);
            // out.text names a verb here, not a line to send. The dealer is looked up afresh,
            // since his node and handle are needed for the text; without a known verb or a dealer,
            // nothing is sent or logged.
            std::optional<int> dealer = user.Dealer();
            if (verb != nullptr && dealer) {
              std::string text =
                  kav::ActionText(*verb, config.name, kav::PlainText(dir.Handle(*dealer)));
              user.SendAction(*dealer, text);
              Print(config.name, text);
            }
            break;
          }
          case Kind::kLeave:
          case Kind::kDrop:
            // Both ways of going free the node through LogOff and differ in the type it is given;
            // the test makes a second one while away do nothing.
            if (on_host) {
              user.LogOff(out.kind == Kind::kDrop ? kav::kDropped : kav::kLogOff);
              on_host = false;
              Print(config.name, out.kind == Kind::kDrop ? "lost the line" : "logged off");
            }
            break;
          case Kind::kReturn:
            user.LogOn();
            on_host = true;
            Print(config.name, "logged on again at node " + std::to_string(node));
            break;
          case Kind::kLog:
            Print(config.name, out.text);
            break;
          case Kind::kExit:
            break;
        }
      }
      kav::SleepUnlessStopped(kPollMs);
    }
  } catch (const std::exception& e) {
    Print(config.name, std::string("stopped by a host file error: ") + e.what());
    if (on_host) {
      // The host's files have just failed, so this log-off may fail too; its exception is
      // swallowed so that the run still ends with exit code 1.
      try {
        user.LogOff();
      } catch (const std::exception&) {
      }
    }
    return 1;
  }
  if (on_host) user.LogOff();  // a stop while away has nothing to log off
  return 0;
}

}  // namespace kavsim
