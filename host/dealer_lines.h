// What a player reads in the dealer's texts: the lines that a bot needs to follow a game and to
// keep its balance, recognised in the text as the user sees it (display codes removed).
#pragma once

#include <string>
#include <string_view>

namespace kav {

enum class LineKind {
  kOther,
  kNewGame,         // "A new blackjack game has begun!"
  kDealerCards,     // "Dealer's cards: ..."                          cards
  kYourCards,       // "Your cards: ..."                              cards, hand 1
  kHandCards,       // "Hand #n: ..."                                 cards, hand n
  kYourTurn,        // "It is your turn in blackjack!"
  kStillYourTurn,   // "It is still your turn in blackjack!"
  kOkStay,          // "Ok, you stay."
  kOkSplit,         // "Ok, you split."
  kOkDouble,        // "Ok, you double down!"
  kBusted,          // "You busted!"
  kWin,             // "You win N Cyberdollars!"                      number
  kLose,            // "You lose N Cyberdollars!"                     number
  kPush,            // "You lose nothing."
  kInsuranceWin,    // "You win your insurance bet and get N ..."     number
  kInsuranceLoss,   // "You lose your insurance bet of N ..."         number
  kBlackjack,       // "You got a blackjack!"
  kGameOver,        // "The blackjack game is over!"
  kBalance,         // "You have N Cyberdollars."                     number
  kBet,             // "Your current bet is N ..." / "Ok, your bet will now be N ..."  number
  kBetRefused,      // "Bets must be between ..." / "Sorry, you cannot change your bet ..."
  kJoined,          // "Ok, you will now be playing in the next blackjack game!"
  kAlreadyPlaying,  // "You are already playing blackjack!"
  kLeftTable,       // "Ok, you are no longer playing blackjack."
  kTossedOut,       // "The angry blackjack dealer just tossed you out of the blackjack game!"
  kTimedOut,        // "You have been thrown out of the blackjack game for taking too long!"
  kFined,           // "The blackjack dealer just fined you N CyberDollars!"   number
  kNotPlaying,      // "You aren't playing in the blackjack game."
  kNotYourTurn,     // "It is not your turn!" / "It isn't your turn!"
  kCantSplit,       // "You can't split now!" / "You can't split when card values are different!"
  kCantDouble,      // "You can't double down after hitting!"
  kCantPlayHand,    // "You can't play that hand!"
  kNoSuchHand,      // "You don't have N hands!"                      number
  kMissedSlash,     // "You missed a "/" in your blackjack command."
};

struct DealerLine {
  LineKind kind = LineKind::kOther;
  long number = 0;
  int hand = 0;
  std::string cards;  // two letters a card, e.g. "AHKS"
};

// Recognises one text of the dealer as the user sees it (see PlainText); blanks, line breaks and
// bells around it do not matter.
DealerLine ParseDealerLine(std::string_view plain);

// The cards in a shown text: every word of two letters that is a rank and a suit.
std::string CardsIn(std::string_view shown);

}  // namespace kav
