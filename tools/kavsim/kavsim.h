// kavsim: a conference host in miniature, for playing at the dealer's table without the host.
//   kavsim init DIR --nodes N
//   kavsim chat DIR [--node K] --name NAME [--female] [--plain] [--force] [--check]
//   kavsim bot  DIR [--node K] --name NAME [--female] [--misbehave LIST] [--seed S] [--games G]
//               [--think MS | --think LO-HI] [--bet B] [--force]
//   kavsim serve DIR [--listen ADDRESS:PORT] [--web [ADDRESS:PORT]] [--max-users N] [--idle S]
//                [--login S] [--logins-per-address N] [--logins-per-minute N]
//   kavsim drop DIR --node K
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_files.h"

namespace kavsim {

struct Args {
  std::string dir;
  std::map<std::string, std::string> values;  // "--node" -> "3"
  std::set<std::string> flags;                // "--female"
};

// Reads DIR and the options after the subcommand. Options in `valued` take the next argument;
// those in `flags` take none. False, with `error` set, for anything else.
bool ParseArgs(int argc, char** argv, const std::set<std::string>& valued,
               const std::set<std::string>& flags, Args& out, std::string& error);
// A whole decimal number from `lo` to `hi`.
bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& out);

// Stop requests, sleeps that a stop cuts short and the terminal are in user_console.h.
int64_t NowMs();
// Writes the text and a line end to standard error ("kavsim chat: " and so on in front).
void Complain(const std::string& text);

// The node to log on at: the one given with --node, or the first free one. It is taken for the
// user named by --name (kav::HostUser::ClaimNode) under the host lock, so that users started at
// once never get the same node; HostUser::LogOn then announces him. False, with `error` set and
// nothing taken, when there is none, or when the given one is in use and --force was not given.
bool ChooseUserNode(const kav::HostDir& dir, const Args& args, int& node, std::string& error);
// The exit code of a name that the host refuses (kav::CheckUserName), as of every usage error
// that the user can put right by another choice.
constexpr int kRefusedName = 64;

int RunInit(int argc, char** argv);
int RunChat(int argc, char** argv);
int RunBot(int argc, char** argv);
int RunDrop(int argc, char** argv);
int RunServe(int argc, char** argv);

}  // namespace kavsim
