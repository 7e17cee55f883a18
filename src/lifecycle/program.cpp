#include "lifecycle/program.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "hostlink/receivers.h"
#include "hostlink/records.h"
#include "lifecycle/bank_run.h"
#include "lifecycle/console_screen.h"
#include "lifecycle/log_on.h"
#include "lifecycle/main_loop.h"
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

}  // namespace

int RunProgram(int argc, char** argv) {
  // Stop signals first, so that from here on a stop is orderly: before the node is claimed it
  // ends the program untouched, afterwards it ends the main loop and the dealer logs off.
  platform::StopSignals stop;
  platform::InstallAbruptEndHandlers();
  platform::InstallSuspendHandler();  // Ctrl-Z gives the shell its terminal back
  platform::IgnoreBrokenPipes();      // a log reader that goes away must not end the dealer
  table::SystemRandom random;         // the program's one generator, seeded once

  std::unique_ptr<ConsoleScreen> console = ConsoleScreen::ForStandardOutput();
  // The real disk; a fatal failure restores the terminal (exit hooks), reports on standard error
  // and exits with the DOS error number. A stop does not cut a retry short, so that a lock that
  // passes still lets the dealer log off in order.
  const platform::Files files(platform::RealDisk(), {}, platform::ExitWithReport,
                              [&stop] { return stop.StopRequested(); });

  StandardErrorLines errors;

  const Arguments args = platform::CommandLineArguments(argc, argv);
  const StartUpResult start = StartUp(args, files, *console, errors);
  if (!start.printed_settings.empty()) {
    // Whole, however slowly the reader takes it: it is a file, not console lines.
    const std::string& text = start.printed_settings;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      errors.WriteLine("Error: The settings could not be written to standard output!");
      return kSettingsExitCode;
    }
  }
  if (!start.proceed) return start.exit_code;

  // Held for the whole run: the dealer's node lock lives in it.
  int exit_code = 0;
  std::unique_ptr<platform::LockFile> locks = TakeChoosingLock(
      start.work_path, files, [&stop] { return stop.StopRequested(); }, errors, &exit_code);
  if (!locks) return exit_code;
  const NodeChoice choice =
      ChooseNode(start.forced_node, start.work_path, files, *locks, *console, errors);
  if (!choice.proceed) return choice.exit_code;
  if (stop.StopRequested()) return 0;

  // The bank, when the settings name one: refused here, before log on, when it cannot be used.
  std::unique_ptr<BankRun> bank;
  if (!start.settings.bank_path.empty()) {
    bank::StoreOptions options;
    options.location = start.settings.bank_path;
    bank = BankRun::Open(options, SeatOwner(platform::HostName(), start.work_path, choice.node),
                         errors, &exit_code);
    if (!bank) return exit_code;
  }

  const std::unique_ptr<platform::Keyboard> keyboard = platform::OpenLocalKeyboard();
  platform::Clock& clock = platform::RealClock();
  const std::unique_ptr<platform::Waiter> waiter =
      platform::MakeWaiter(clock, start.work_path, hostlink::kChangeIndexFile, *keyboard, stop);

  hostlink::NodeNotices notices;  // console lines about a node: one a minute
  hostlink::HostLink link{start.work_path, choice.node, &files, console.get()};
  link.notices = &notices;
  link.settle = start.settings.settle;
  const std::unique_ptr<table::Game> game = table::NewGame(link, random, start.settings.table);
  if (bank) game->keeper = &bank->keeper();

  GameSteps steps(*game, console.get(), &locks);  // keeps the node lock under the file's name
  MainLoop loop(game->table, steps, clock, *keyboard, *waiter,
                [&stop] { return stop.StopRequested(); });
  game->pacer = &loop;
  // The node is no longer this dealer's: another has it, or a start would not see its lock.
  // Its mark, record and files are left as they are, and nobody is told that this one leaves.
  const auto say_node_lost = [&] {
    platform::SetFatalCleanup(nullptr);
    console->Reset();
    errors.WriteLine("Error: " + steps.lost_reason() + "!");
    errors.WriteLine("This dealer ends without logging off; node " + std::to_string(choice.node) +
                     " is left to the next dealer that takes it.");
  };
  // Found in the middle of a step (the dealer's play): ended there and then.
  loop.OnNodeLost([&] {
    say_node_lost();
    platform::RunExitHooks();
    std::exit(kNodeLockedExitCode);
  });

  // Said with the log on, and kept on the status screen: which file the table's numbers are from.
  console->WriteLine(SettingsLine(start.settings_file));
  console->ShowSettingsFile(start.settings_file);
  console->SetIdleLines(start.settings.idle_lines);
  if (bank) console->WriteLine("Bank: " + bank->location());
  // Once the node is claimed (record, mark, node lock) others may choose theirs: the lock is
  // not held through the announcements, which take long on a busy host.
  LogOn(game->link, [&locks] { locks->Unlock(kChoosingLock); });
  console->DrawConsoleScreen();
  loop.Run();
  if (loop.node_lost()) {
    say_node_lost();
    return kNodeLockedExitCode;
  }
  if (bank) bank->Close(*game, *console);
  // Why the loop ended: a stop signal, else the operator's ESC. Said after the screen is gone,
  // as one plain line, so that a log (the journal) shows every orderly end.
  const std::string reason = stop.StopRequested() ? stop.StopReason() : "ESC on the console";
  LogOff(game->link, *console);
  console->WriteLine("The dealer logged off node " + std::to_string(choice.node) + " (" + reason +
                     ").");
  return 0;
}

}  // namespace lifecycle
