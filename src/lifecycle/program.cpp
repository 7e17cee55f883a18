#include "lifecycle/program.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "hostlink/receivers.h"
#include "hostlink/records.h"
#include "lifecycle/bank_run.h"
#include "lifecycle/console_screen.h"
#include "lifecycle/exit_codes.h"
#include "lifecycle/log_on.h"
#include "lifecycle/main_loop.h"
#include "lifecycle/node_choice.h"
#include "lifecycle/node_lock.h"
#include "lifecycle/start_up.h"
#include "platform/arguments.h"
#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/host_name.h"
#include "platform/keyboard.h"
#include "platform/lock_file.h"
#include "platform/record_file.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/waiter.h"
#include "table/game.h"
#include "table/random.h"

namespace lifecycle {
namespace {

// Start-up errors and warnings: plain lines on standard error, behind every console line
// written before them (one reader may take both outputs).
class StandardErrorLines final : public platform::Console {
 public:
  void WriteLine(std::string_view line) override {
    platform::WriteOutTakenOutput();
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
};

// --print-config's file on standard output, whole, however slowly the reader takes it.
bool WriteToStandardOutput(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// The bank, when the settings name one: refused here, before log on, when it cannot be used. No
// bank (a null one) when they name none.
Step<std::unique_ptr<BankRun>> OpenBank(const Started& start, uint8_t node,
                                        platform::Console& err) {
  if (start.settings.bank_path.empty()) return std::unique_ptr<BankRun>();
  bank::StoreOptions options;
  options.location = start.settings.bank_path;
  options.owner = SeatOwner(platform::HostName(), start.work_path, node);
  return BankRun::Open(options, err);
}

// What the run of the table needs from start-up, all of it settled before log on.
struct Run {
  const Started& start;
  uint8_t node;
  BankRun* bank;  // null without one
  platform::StopSignals& stop;
  ConsoleScreen& console;
  StandardErrorLines& errors;
  const platform::Files& files;
  std::unique_ptr<platform::LockFile>& locks;  // holds the node's lock (and kChoosingLock)
  table::Random& random;
};

// The node is no longer this dealer's: another has it, or a start would not see its lock.
// Its mark, record and files are left as they are, and nobody is told that this one leaves.
void SayNodeLost(const Run& run, const GameSteps& steps) {
  platform::SetFatalCleanup(nullptr);
  run.console.Reset();
  run.errors.WriteLine("Error: " + steps.lost_reason() + "!");
  run.errors.WriteLine("This dealer ends without logging off; node " + std::to_string(run.node) +
                       " is left to the next dealer that takes it.");
}

// Log on, the main loop until ESC or a stop, log off; the exit code.
int PlayTable(const Run& run, table::Game& game, MainLoop& loop, const GameSteps& steps) {
  const Started& start = run.start;
  ConsoleScreen& console = run.console;
  // Said with the log on, and kept on the status screen: which file the table's numbers are from.
  console.WriteLine(SettingsLine(start.settings_file));
  console.ShowSettingsFile(start.settings_file);
  console.SetIdleLines(start.settings.idle_lines);
  if (run.bank) console.WriteLine("Bank: " + run.bank->location());
  // Once the node is claimed (record, mark, node lock) others may choose theirs: the lock is
  // not held through the announcements, which take long on a busy host.
  LogOn(game.link, [&run] { run.locks->Unlock(kChoosingLock); });
  console.DrawConsoleScreen();
  loop.Run();
  if (loop.node_lost()) {
    SayNodeLost(run, steps);
    return kExitNoNode;
  }
  if (run.bank) run.bank->Close(game, console);
  // Why the loop ended: a stop signal, else the operator's ESC. Said after the screen is gone,
  // as one plain line, so that a log (the journal) shows every orderly end.
  const std::string reason =
      run.stop.StopRequested() ? run.stop.StopReason() : "ESC on the console";
  LogOff(game.link, console);
  console.WriteLine("The dealer logged off node " + std::to_string(run.node) + " (" + reason +
                    ").");
  return kExitOrderly;
}

// The table on the claimed node: its services, its game and its main loop, then PlayTable.
int RunTable(const Run& run) {
  const Started& start = run.start;
  const std::unique_ptr<platform::Keyboard> keyboard = platform::OpenLocalKeyboard();
  platform::Clock& clock = platform::RealClock();
  const std::unique_ptr<platform::Waiter> waiter =
      platform::MakeWaiter(clock, start.work_path, hostlink::kChangeIndexFile, *keyboard, run.stop);

  hostlink::NodeNotices notices;  // console lines about a node: one a minute
  hostlink::HostLink link{start.work_path, run.node, &run.files, &run.console};
  link.notices = &notices;
  link.settle = start.settings.settle;
  const std::unique_ptr<table::Game> game = table::NewGame(link, run.random, start.settings.table);
  if (run.bank) game->keeper = &run.bank->keeper();

  GameSteps steps(*game, &run.console, &run.locks);  // keeps the node lock under the file's name
  MainLoop loop(game->table, steps, clock, *keyboard, *waiter,
                [&run] { return run.stop.StopRequested(); });
  game->pacer = &loop;
  // Found in the middle of a step (the dealer's play): ended there and then.
  loop.OnNodeLost([&] {
    SayNodeLost(run, steps);
    platform::RunExitHooks();
    std::exit(kExitNoNode);
  });
  return PlayTable(run, *game, loop, steps);
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // Stop signals first, so that from here on a stop is orderly: before the node is claimed it
  // ends the program untouched, afterwards it ends the main loop and the dealer logs off.
  platform::StopSignals stop;
  platform::InstallAbruptEndHandlers();
  platform::InstallSuspendHandler();  // Ctrl-Z gives the shell its terminal back
  platform::IgnoreBrokenPipes();      // a log reader that goes away must not end the dealer
  table::SystemRandom random;         // the program's one generator, seeded once
  const auto stop_requested = [&stop] { return stop.StopRequested(); };

  std::unique_ptr<ConsoleScreen> console = ConsoleScreen::ForStandardOutput();
  // The real disk; a fatal failure restores the terminal (exit hooks), reports on standard error
  // and exits with the DOS error number. A stop does not cut a retry short, so that a lock that
  // passes still lets the dealer log off in order.
  const platform::Files files(platform::RealDisk(), {}, platform::ExitWithReport, stop_requested);
  StandardErrorLines errors;

  const Step<Started> start = StartUp(platform::CommandLineArguments(argc, argv), files, *console,
                                      errors, WriteToStandardOutput);
  if (!start) return start.exit_code();
  // Held for the whole run: the dealer's node lock lives in it.
  Step<std::unique_ptr<platform::LockFile>> locks =
      TakeChoosingLock(start->work_path, files, stop_requested, errors);
  if (!locks) return locks.exit_code();
  const Step<uint8_t> node =
      ChooseNode(start->forced_node, start->work_path, files, **locks, *console, errors);
  if (!node) return node.exit_code();
  if (stop_requested()) return kExitOrderly;
  const Step<std::unique_ptr<BankRun>> bank = OpenBank(*start, *node, errors);
  if (!bank) return bank.exit_code();
  return RunTable({*start, *node, bank->get(), stop, *console, errors, files, *locks, random});
}

}  // namespace lifecycle
