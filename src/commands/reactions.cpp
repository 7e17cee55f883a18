/*
 * Answers an abusive act with a message to the host, removal from the game, or a message and a
 * fine. A first draw selects the outcome, and a second picks a row of a constant table that says
 * who hears which text. The penalties work on the seat in the shared table state, charging the
 * money before telling anyone. Draws are made only when an outcome needs them, so one call takes
 * one, two or three, in a fixed order.
 */
#include "commands/reactions.h"

#include <array>
#include <string_view>

#include "hostlink/receivers.h"
#include "hostlink/senders.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/say.h"

namespace commands {
namespace {

using hostlink::NumberText;
using hostlink::Text;

// The name of the dealer on his two warnings; everything else he says comes without one.
constexpr std::string_view kWarningSender = "^oThe Blackjack Dealer";

enum class Audience {
  kNodeThenOthers,  // the node's own text, then the others' text with the name in the middle
  kEverybody,       // one text with the name in the middle, to everybody, the node included
  kEverybodyPlain,  // one fixed text to everybody
};

// The views point at string literals, so rows own nothing. Spaces and punctuation around the name
// belong to the row's texts, since the name is inserted bare.
struct Reaction {
  Audience audience;
  bool needs_player;             // sent only when the node is at the table
  std::string_view to_node;      // kNodeThenOthers only
  std::string_view before_name;  // the others' (or everybody's) text is before + name + after
  std::string_view after_name;
};

// The second draw is the index, so the order of rows decides which draw gives which text. The size
// must match the draw's range of 0 to 8: a larger size with too few rows would compile and leave
// blank reactions.
constexpr std::array<Reaction, 9> kReactions{{
    {Audience::kNodeThenOthers, false,
     "^oThe ^A^lBlackjack Dealer ^A^ois booting ^A^lyou ^A^oto the head!",
     "^oThe ^A^lBlackjack Dealer ^A^ois booting ^A^l", " ^A^oto the head!"},
    {Audience::kNodeThenOthers, false,
     "^oThe ^A^lBlackjack Dealer ^A^ois frowning darkly at ^A^lyou^A^o!",
     "^oThe ^A^lBlackjack Dealer ^A^ois frowning darkly at ^A^l", "^A^o!"},
    {Audience::kNodeThenOthers, false,
     "^oThe ^A^lBlackjack Dealer ^A^ojust smacked ^A^lyou ^A^oacross the back of the head!",
     "^oThe ^A^lBlackjack Dealer ^A^ojust smacked ^A^l", " ^A^oacross the back of the head!"},
    {Audience::kEverybody, true, "",
     "^oFrom ^A^lThe Blackjack Dealer^A^o, grumbling unhappily: ^A^kStop that, ",
     ", or I'll kick you out of the game!"},
    {Audience::kEverybody, true, "",
     "^oFrom ^A^lThe Blackjack Dealer^A^o, grumbling unhappily: ^A^kStop that, ",
     ", or I'll have to fine you!"},
    {Audience::kNodeThenOthers, false,
     "^oThe ^A^lBlackjack Dealer ^A^ojust elbowed ^A^lyou ^A^oin the face!",
     "^oThe ^A^lBlackjack Dealer ^A^ojust elbowed ^A^l", " ^A^oin the face!"},
    {Audience::kEverybodyPlain, false, "",
     "^oThe ^A^lBlackjack Dealer ^A^ojust put up ^A^lhis^A^o deflector shields!", ""},
    {Audience::kNodeThenOthers, false,
     "^oThe ^A^lBlackjack Dealer ^A^ojust poked ^A^lyou ^A^oin the ribs!",
     "^oThe ^A^lBlackjack Dealer ^A^ojust poked ^A^l", " ^A^oin the ribs!"},
    {Audience::kNodeThenOthers, false,
     "^oThe ^A^lBlackjack Dealer ^A^ojust gave ^A^lyou ^A^oa good, swift, kick in the butt!",
     "^oThe ^A^lBlackjack Dealer ^A^ojust gave ^A^l", " ^A^oa good, swift, kick in the butt!"},
}};

void React(table::Game& game, int node, const Reaction& reaction) {
  // Leaving here sends nothing, yet the draw for the row has already been used up.
  if (reaction.needs_player && game.table.SeatOf(node).status == table::SeatStatus::kNotAtTable) {
    return;
  }
  const hostlink::HostLink& link = game.link;
  switch (reaction.audience) {
    case Audience::kNodeThenOthers: {
      const Text name = hostlink::UserName(link, node);
      hostlink::SendToNode(link, hostlink::MsgSystemText, "", reaction.to_node, node);
      hostlink::SendToAllExcept(link, hostlink::MsgSystemText, "",
                                Text(reaction.before_name) + name + reaction.after_name, node);
      return;
    }
    case Audience::kEverybody:
      hostlink::SendToAll(
          link, hostlink::MsgSystemText, kWarningSender,
          Text(reaction.before_name) + hostlink::UserName(link, node) + reaction.after_name);
      return;
    case Audience::kEverybodyPlain:
      // The fixed text stands in before_name, and to_node is not read for this audience.
      hostlink::SendToAll(link, hostlink::MsgSystemText, "", reaction.before_name);
      return;
  }
}

// The user loses every stake still standing and his insurance, and leaves the table.
void ThrowOut(table::Game& game, int node) {
  table::TableState& state = game.table;
  table::Seat& seat = state.SeatOf(node);
  if (seat.status == table::SeatStatus::kPlaying) {
    // Money is settled while the seat still counts as playing. Hands already busted are left out,
    // as they were paid for when they busted.
    table::ForfeitStandingStakes(state, node);
    if (seat.insured) table::ChargeInsurance(state, node);
    table::WriteMoney(game);
  }
  // The seat's cards are not cleared here; they stay until the end of the game.
  seat.status = table::SeatStatus::kNotAtTable;
  const Text name = hostlink::UserName(game.link, node);
  table::SayToOthers(game, node,
                     Text("^A^nThe ^A^pblackjack dealer ^A^njust tossed ^A^p") + name +
                         " ^A^nout of the ^A^pblackjack^A^n game!");
  table::SayTo(game, node,
               "^A^nThe angry ^A^pblackjack dealer ^A^njust tossed ^A^pyou ^A^nout of the "
               "^A^pblackjack^A^n game!");
  game.console().WriteLine((name + " is dealt out of the blackjack game.").view());
  // Passing the turn on comes last, so the table hears of the removal before the next player is
  // called. For a user who was not in turn, the turn stays where it is.
  if (state.current_turn == node) table::AdvanceTurn(game);
}

void Fine(table::Game& game, int node) {
  const int k = game.random->Uniform(0, 4);
  // Draws 0 to 4 give 200, 300, 100, 200 and 300, so 100 comes up half as often as the others. For
  // 0: (0 + 4) % 3 is 1, plus 1 is 2, times 100 is 200.
  const int fine = 100 * (((k + 4) % 3) + 1);
  // There is no lower limit: a balance of 50 fined 200 becomes -150.
  table::ChangeBalance(game.table, node, -fine);
  const Text name = hostlink::UserName(game.link, node);
  table::Telling telling;
  telling.ToOthers(node, Text("^A^nThe ^pblackjack dealer ^njust ^I^pfined^A ") + name + " ^l" +
                             NumberText(fine) + "^n CyberDollars!");
  telling.ToNode(node, Text("^A^nThe ^pblackjack dealer ^njust ^I^pfined^A you ^l") +
                           NumberText(fine) + "^n CyberDollars!");
  telling.ToConsole((name + " has been fined " + NumberText(fine) + "CDs.").str());
  table::WriteThenTell(game, telling);
}

}  // namespace

void DealerReaction(table::Game& game, int node) {
  const int r = game.random->Uniform(0, 29);
  // Draws 0 to 7 match no branch, so the dealer lets the act pass.
  if (r >= 10) {
    React(game, node, kReactions[table::Index(game.random->Uniform(0, 8))]);
  } else if (r == 8 || r == 9) {
    if (game.table.SeatOf(node).status != table::SeatStatus::kNotAtTable) ThrowOut(game, node);
  }
  // A 25 has already been through the first branch, so the fine follows its reaction. Waiting
  // users are fined as well, since being at the table is enough.
  if (r == 25 && game.table.SeatOf(node).status != table::SeatStatus::kNotAtTable) {
    Fine(game, node);
  }
}

}  // namespace commands
