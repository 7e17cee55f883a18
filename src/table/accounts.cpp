#include "hostlink/receivers.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/say.h"

namespace table {

using hostlink::NumberText;

int32_t InsuranceAmount(uint8_t bet) {
  return (bet + 1) / 2;
}

int32_t ChargeInsurance(TableState& table, int node) {
  const int32_t amount = InsuranceAmount(table.SeatOf(node).bet);
  ChangeBalance(table, node, -amount);
  return amount;
}

void LoseInsurance(Game& game, int node, Pass pass) {
  const int32_t amount = pass == Pass::kTell ? InsuranceAmount(game.table.SeatOf(node).bet)
                                             : ChargeInsurance(game.table, node);
  if (pass == Pass::kPay) return;
  const Text amount_text = NumberText(amount);
  SayTo(
      game, node,
      Text("^A^pYou^I^n lose ^A^nyour insurance bet of ^A^p") + amount_text + " ^A^nCyberdollars!");
  const char* whose = hostlink::NodeIsFemale(game.link, node)
                          ? "^I^n loses ^A^nher insurance bet of ^A^p"
                          : "^I^n loses ^A^nhis insurance bet of ^A^p";
  SayToOthers(game, node,
              Text("^A^p") + hostlink::UserName(game.link, node) + whose + amount_text +
                  " ^A^nCyberdollars!");
}

void WinInsurance(Game& game, int node, Pass pass) {
  const uint8_t bet = game.table.SeatOf(node).bet;
  if (pass != Pass::kTell) ChangeBalance(game.table, node, bet);
  if (pass == Pass::kPay) return;
  const Text bet_text = NumberText(bet);
  SayTo(game, node,
        Text("^A^pYou^I^n win ^A^nyour insurance bet and get ^A^p") + bet_text +
            " ^A^nCyberdollars!");
  const char* whose = hostlink::NodeIsFemale(game.link, node)
                          ? "^I^n wins ^A^nher insurance bet and gets ^A^p"
                          : "^I^n wins ^A^nhis insurance bet and gets ^A^p";
  SayToOthers(
      game, node,
      Text("^A^p") + hostlink::UserName(game.link, node) + whose + bet_text + " ^A^nCyberdollars!");
}

void AnnounceHandResult(Game& game, int node, HandResult result, int64_t amount, Pass pass) {
  const bool won = result == HandResult::kWin;
  if (pass != Pass::kTell && result != HandResult::kPush) {
    ChangeBalance(game.table, node, won ? amount : -amount);
  }
  if (pass == Pass::kPay) return;
  const Text name = hostlink::UserName(game.link, node);
  if (result == HandResult::kPush) {
    SayToOthers(game, node, Text("^A^p") + name + "^A^n loses nothing.");
    SayTo(game, node, "^A^pYou^A^n lose nothing.");
    return;
  }
  const Text amount_text = NumberText(amount);
  SayToOthers(game, node,
              Text("^A^p") + name + (won ? "^I^n wins ^A^p" : "^I^n loses ^A^p") + amount_text +
                  " ^A^nCyberdollars!");
  SayTo(game, node,
        Text(won ? "^A^pYou^I^n win ^A^p" : "^A^pYou^I^n lose ^A^p") + amount_text +
            " ^A^nCyberdollars!");
}

void ForfeitStandingStakes(TableState& table, int node) {
  const Seat& seat = table.SeatOf(node);
  for (size_t h = 1; h <= seat.hand_count && h <= kMaxHands; ++h) {
    if (HandValue(seat.hands[h].cards) <= 21) {
      ChangeBalance(table, node, -int64_t{seat.bet} * seat.hands[h].stake);
    }
  }
}

}  // namespace table
