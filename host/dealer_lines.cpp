/*
 * Turns one line of the dealer's text into a kind plus the number, hand or cards it carries.
 * ParseDealerLine trims the line, compares it with the fixed texts, then tries the
 * prefix-number-suffix patterns, and last the openings whose remainder varies. The first match
 * decides, and a line that fits nothing keeps the default kOther. Matching is case-sensitive and
 * nothing is kept between calls.
 */
#include "dealer_lines.h"

#include <charconv>
#include <cstring>

namespace kav {
namespace {

// The result is a view into the caller's text, so it lives no longer than that text. A line of
// blanks alone gives an empty view.
std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n\a";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// `line` is prefix + a whole number + suffix.
bool Numbered(std::string_view line, std::string_view prefix, std::string_view suffix, long& n) {
  // The size test keeps prefix and suffix from sharing characters: "You win Cyberdollars!" has 21,
  // but "You win " and " Cyberdollars!" need 8 + 14 = 22. Without it the length computed below
  // would wrap around.
  if (line.size() < prefix.size() + suffix.size() || !line.starts_with(prefix) ||
      !line.ends_with(suffix)) {
    return false;
  }
  std::string_view middle = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  if (middle.empty()) return false;
  auto [end, error] = std::from_chars(middle.data(), middle.data() + middle.size(), n);
  // The number must fill the whole middle, so "1,000" and "12a" are refused, as is a value too
  // large for long. A leading minus is accepted.
  return error == std::errc() && end == middle.data() + middle.size();
}

bool IsRank(char c) {
  // strchr also finds the terminating zero, so a zero character has to be ruled out first.
  return c != 0 && std::strchr("A23456789TJQK", c) != nullptr;
}
bool IsSuit(char c) {
  return c != 0 && std::strchr("HDSC", c) != nullptr;
}

struct Exact {
  const char* text;
  LineKind kind;
};

constexpr Exact kExact[] = {
    {"A new blackjack game has begun!", LineKind::kNewGame},
    {"It is your turn in blackjack!", LineKind::kYourTurn},
    {"It is still your turn in blackjack!", LineKind::kStillYourTurn},
    {"Ok, you stay.", LineKind::kOkStay},
    {"Ok, you split.", LineKind::kOkSplit},
    {"Ok, you double down!", LineKind::kOkDouble},
    {"You busted!", LineKind::kBusted},
    {"You lose nothing.", LineKind::kPush},
    {"You got a blackjack!", LineKind::kBlackjack},
    {"The blackjack game is over!", LineKind::kGameOver},
    {"Ok, you will now be playing in the next blackjack game!", LineKind::kJoined},
    {"You are already playing blackjack!", LineKind::kAlreadyPlaying},
    {"Ok, you are no longer playing blackjack.", LineKind::kLeftTable},
    {"The angry blackjack dealer just tossed you out of the blackjack game!", LineKind::kTossedOut},
    {"You have been thrown out of the blackjack game for taking too long!", LineKind::kTimedOut},
    {"You aren't playing in the blackjack game.", LineKind::kNotPlaying},
    {"It is not your turn!", LineKind::kNotYourTurn},
    {"It isn't your turn!", LineKind::kNotYourTurn},
    {"You can't split now!", LineKind::kCantSplit},
    {"You can't split when card values are different!", LineKind::kCantSplit},
    {"You can't double down after hitting!", LineKind::kCantDouble},
    {"You can't play that hand!", LineKind::kCantPlayHand},
    {"Sorry, you cannot change your bet during a game.", LineKind::kBetRefused},
    {"You missed a \"/\" in your blackjack command.", LineKind::kMissedSlash},
};

struct Numbers {
  const char* prefix;
  const char* suffix;
  LineKind kind;
};

// The order of these rows does not matter even where one prefix begins another: for an insurance
// win, "You win " leaves "your insurance bet and get 50", which is no number.
constexpr Numbers kNumbered[] = {
    {"You win your insurance bet and get ", " Cyberdollars!", LineKind::kInsuranceWin},
    {"You lose your insurance bet of ", " Cyberdollars!", LineKind::kInsuranceLoss},
    {"You win ", " Cyberdollars!", LineKind::kWin},
    {"You lose ", " Cyberdollars!", LineKind::kLose},
    {"You have ", " Cyberdollars.", LineKind::kBalance},
    {"Your current bet is ", " Cyberdollars.", LineKind::kBet},
    {"Ok, your bet will now be ", " Cyberdollars.", LineKind::kBet},
    {"The blackjack dealer just fined you ", " CyberDollars!", LineKind::kFined},
    {"You don't have ", " hands!", LineKind::kNoSuchHand},
};

}  // namespace

std::string CardsIn(std::string_view shown) {
  std::string cards;
  size_t i = 0;
  while (i < shown.size()) {
    size_t end = shown.find(' ', i);
    if (end == std::string_view::npos) end = shown.size();
    std::string_view word = shown.substr(i, end - i);
    // Words of another length are skipped, including the empty ones between double blanks: "AH 10S
    // KS" gives "AHKS".
    if (word.size() == 2 && IsRank(word[0]) && IsSuit(word[1])) cards += word;
    i = end + 1;
  }
  return cards;
}

DealerLine ParseDealerLine(std::string_view plain) {
  DealerLine out;
  std::string_view line = Trim(plain);
  for (const Exact& e : kExact) {
    if (line == e.text) {
      out.kind = e.kind;
      return out;
    }
  }
  for (const Numbers& n : kNumbered) {
    if (Numbered(line, n.prefix, n.suffix, out.number)) {
      out.kind = n.kind;
      return out;
    }
  }
  if (line.starts_with("Bets must be between ")) {
    out.kind = LineKind::kBetRefused;
  } else if (line.starts_with("Dealer's cards:")) {
    out.kind = LineKind::kDealerCards;
    // 15 is the length of "Dealer's cards:", as 11 below is that of "Your cards:"; change text and
    // offset together.
    out.cards = CardsIn(line.substr(15));
  } else if (line.starts_with("Your cards:")) {
    out.kind = LineKind::kYourCards;
    out.hand = 1;
    out.cards = CardsIn(line.substr(11));
  } else if (line.starts_with("Hand #")) {
    size_t colon = line.find(':');
    int hand = 0;
    if (colon != std::string_view::npos) {
      // The digits run from behind "Hand #" (6 characters) up to the colon: "Hand #2: 8H 8D" gives
      // hand 2 and "8H8D".
      auto [end, error] = std::from_chars(line.data() + 6, line.data() + colon, hand);
      // A hand outside 1 to 6, or other characters before the colon, leaves the line as kOther
      // with hand 0.
      if (error == std::errc() && end == line.data() + colon && hand >= 1 && hand <= 6) {
        out.kind = LineKind::kHandCards;
        out.hand = hand;
        out.cards = CardsIn(line.substr(colon + 1));
      }
    }
  }
  return out;
}

}  // namespace kav
