/*
 * Works out what insurance bets, finished hands and abandoned stakes do to a node's balance. Each
 * balance change goes through ChangeBalance, and the settling functions then add one text for the
 * player and one for the others to the caller's Telling. Nothing here writes to the bank or sends
 * the texts, so the caller must flush the balances before it tells them.
 */
#include "hostlink/receivers.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/say.h"
#include "table/telling.h"

namespace table {

using hostlink::NumberText;

// Half the bet, rounded up: a bet of 5 gives 3. The sum is done in int, so a bet of 255 gives 128
// instead of wrapping.
int32_t InsuranceAmount(uint8_t bet) {
  return (bet + 1) / 2;
}

// Returns the amount taken so that LoseInsurance can name the same figure in its texts.
int32_t ChargeInsurance(TableState& table, int node) {
  const int32_t amount = InsuranceAmount(table.SeatOf(node).bet);
  ChangeBalance(table, node, -amount);
  return amount;
}

void LoseInsurance(Game& game, Telling& telling, int node) {
  const Text amount_text = NumberText(ChargeInsurance(game.table, node));
  telling.ToNode(node, Text("^A^pYou^I^n lose ^A^nyour insurance bet of ^A^p") + amount_text +
                           " ^A^nCyberdollars!");
  const char* whose = hostlink::NodeIsFemale(game.link, node)
                          ? "^I^n loses ^A^nher insurance bet of ^A^p"
                          : "^I^n loses ^A^nhis insurance bet of ^A^p";
  telling.ToOthers(node, Text("^A^p") + hostlink::UserName(game.link, node) + whose + amount_text +
                             " ^A^nCyberdollars!");
}

void WinInsurance(Game& game, Telling& telling, int node) {
  const uint8_t bet = game.table.SeatOf(node).bet;
  // The gain is the whole bet, not InsuranceAmount: with a bet of 5, a win adds 5 where a loss
  // takes 3.
  ChangeBalance(game.table, node, bet);
  const Text bet_text = NumberText(bet);
  telling.ToNode(node, Text("^A^pYou^I^n win ^A^nyour insurance bet and get ^A^p") + bet_text +
                           " ^A^nCyberdollars!");
  const char* whose = hostlink::NodeIsFemale(game.link, node)
                          ? "^I^n wins ^A^nher insurance bet and gets ^A^p"
                          : "^I^n wins ^A^nhis insurance bet and gets ^A^p";
  telling.ToOthers(node, Text("^A^p") + hostlink::UserName(game.link, node) + whose + bet_text +
                             " ^A^nCyberdollars!");
}

// `amount` comes without a sign, since the result decides it: any result but kWin and kPush is
// charged as a loss, and a push ignores it.
void SettleHand(Game& game, Telling& telling, int node, HandResult result, int64_t amount) {
  const bool won = result == HandResult::kWin;
  if (result != HandResult::kPush) ChangeBalance(game.table, node, won ? amount : -amount);
  const Text name = hostlink::UserName(game.link, node);
  if (result == HandResult::kPush) {
    telling.ToOthers(node, Text("^A^p") + name + "^A^n loses nothing.");
    telling.ToNode(node, "^A^pYou^A^n lose nothing.");
    return;
  }
  const Text amount_text = NumberText(amount);
  telling.ToOthers(node, Text("^A^p") + name + (won ? "^I^n wins ^A^p" : "^I^n loses ^A^p") +
                             amount_text + " ^A^nCyberdollars!");
  telling.ToNode(node, Text(won ? "^A^pYou^I^n win ^A^p" : "^A^pYou^I^n lose ^A^p") + amount_text +
                           " ^A^nCyberdollars!");
}

void ForfeitStandingStakes(TableState& table, int node) {
  const Seat& seat = table.SeatOf(node);
  // Hands count from 1, and the second bound keeps the index within kMaxHands whatever hand_count
  // says.
  for (size_t h = 1; h <= seat.hand_count && h <= kMaxHands; ++h) {
    // Hands over 21 are passed over: with a bet of 10 and stakes of 1 and 2, the second hand at
    // 24, only 10 is taken.
    if (HandValue(seat.hands[h].cards) <= 21) {
      ChangeBalance(table, node, -int64_t{seat.bet} * seat.hands[h].stake);
    }
  }
}

}  // namespace table
