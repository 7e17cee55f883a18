/*
 * Plays a user's part at the blackjack table while keeping its own account of the money, to
 * compare with what the dealer reports. SetDealer and Observe bring in events: dealer lines pass
 * through Handle, which updates hands, turn, bet and balance. Step is the clock's side: depending
 * on the phase it joins, plays, rejoins, finishes or gives up an overdue answer. Both sides queue
 * their output in out_, which Step hands over and empties. While await_ is set no further move is
 * sent, and ready_at_ holds back most actions for a random thinking time.
 */
#include "bot_player.h"

#include <algorithm>
#include <utility>

#include "actions.h"
#include "host_text.h"

namespace kav {
namespace {

// These times are milliseconds, the unit of the thinking times that are added to the same clock.
constexpr int64_t kReplyWait = 5000;    // a command's answer is overdue after this
constexpr int64_t kAfterGame = 1000;    // settlement texts come in one go; then look around
constexpr int64_t kAwayFor = 3000;      // how long a bot that left stays away
constexpr int64_t kRejoinAfter = 2000;  // after a throw-out, before "ON" again
// For the last "CD" answer: the dealer reads nothing while he plays his hand (a few seconds, two
// more for every card he draws).
constexpr int64_t kFinalWait = 20000;

const std::vector<std::string> kStayAliases = {"sta",  "sty",   "say",  "tay",
                                               "stya", "stayu", "stand"};
const std::vector<std::string> kGarbage = {"xyzzy", "hti",  "hit0",   "hitx",
                                           "bte50", "deal", "stayyy", "double0",
                                           "onn",   "",     "split0", "gimme cards"};
const std::vector<std::string> kPublicForms = {"bj cd",   "bj $",   "bj scan", "bj turn",
                                               "bj help", "bj bet", "bj hand"};
const std::vector<long> kBets = {10, 15, 20, 25, 30, 40, 50};

std::string HandName(int hand) {
  return "hand " + std::to_string(hand);
}

}  // namespace

// Words are added as they are read, so after an unknown word `out` keeps those before it and
// `error` names the culprit. Empty words between commas are skipped.
bool ParseMisbehaviours(std::string_view list, std::set<std::string>& out, std::string& error) {
  size_t i = 0;
  // For "typos,abuse" i goes 0, 6, 12. The last word sets i one past the length, which ends the
  // loop; an empty list makes one pass and adds nothing.
  while (i <= list.size()) {
    size_t end = list.find(',', i);
    if (end == std::string_view::npos) end = list.size();
    std::string word(list.substr(i, end - i));
    if (word == "all") {
      for (std::string_view m : kMisbehaviours) out.insert(std::string(m));
    } else if (!word.empty()) {
      if (std::find(kMisbehaviours.begin(), kMisbehaviours.end(), word) == kMisbehaviours.end()) {
        error = word;
        return false;
      }
      out.insert(word);
    }
    i = end + 1;
  }
  return true;
}

// The generator and the first bet read config_, not the parameter, which has been moved from by
// then.
BotPlayer::BotPlayer(BotConfig config)
    : config_(std::move(config)), rng_(config_.seed), bet_(config_.default_bet) {
  // A uniform distribution needs its lower bound no higher than its upper one, so a reversed range
  // shrinks to the minimum.
  if (config_.think_max_ms < config_.think_min_ms) config_.think_max_ms = config_.think_min_ms;
}

int BotPlayer::Think() {
  return std::uniform_int_distribution<int>(config_.think_min_ms, config_.think_max_ms)(rng_);
}

// True once in `one_in` draws on average; `one_in` must be at least 1.
bool BotPlayer::Chance(int one_in) {
  return std::uniform_int_distribution<int>(1, one_in)(rng_) == 1;
}

template <typename T>
const T& BotPlayer::Pick(const std::vector<T>& from) {
  // The list must not be empty, as size() - 1 would wrap round. The result refers into the list,
  // so a caller that passes a temporary must copy the element in the same statement.
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng_)];
}

void BotPlayer::Log(std::string line) {
  out_.push_back({BotOutput::Kind::kLog, std::move(line)});
}

void BotPlayer::Send(std::string words) {
  out_.push_back({BotOutput::Kind::kCommand, std::move(words)});
}

// Answers to "cd" carry no mark of their question, so the reasons wait in asks_ and Handle pairs
// them with the answers in order.
void BotPlayer::AskBalance(Ask ask) {
  asks_.push_back(ask);
  Send("cd");
}

// A positive amount is taken off the balance and a negative one is added: Charge(-15, "won")
// raises 1000 to 1015 and logs +15. Before a first balance is known there is nothing to adjust,
// and the event is only logged.
void BotPlayer::Charge(long amount, const std::string& why) {
  if (!balance_) {
    Log(why + " (" + std::to_string(-amount) + "), before the balance is known");
    return;
  }
  *balance_ -= amount;
  Log(why + ": " + (amount <= 0 ? "+" : "-") + std::to_string(amount < 0 ? -amount : amount) +
      ", balance " + std::to_string(*balance_));
}

void BotPlayer::ResetHands() {
  hands_ = {};
  // No hands here means that the cards are unknown, which makes PlayTurn ask for them before it
  // decides anything.
  hand_count_ = 0;
  acting_hand_ = 1;
  no_split_ = false;
  await_ = Await::kNone;
}

// Allows a split only while every hand is open and holds two cards, written as four characters.
// One refusal from the dealer sets no_split_, which rules splits out until the hands are reset.
bool BotPlayer::CanSplit() const {
  if (no_split_ || hand_count_ >= 6) return false;
  for (int h = 1; h <= hand_count_; ++h) {
    const BotHand& hand = hands_[static_cast<size_t>(h)];
    if (hand.done || hand.cards.size() != 4) return false;
  }
  return true;
}

void BotPlayer::SetDealer(bool present, int64_t now) {
  if (present == dealer_present_) return;
  dealer_present_ = present;
  if (present) {
    Log("the dealer is on the host");
    ready_at_ = now + Think();
    return;
  }
  Log("the dealer has left the host");
  if (phase_ == Phase::kSeated) {
    // A dealer who comes back starts afresh: nobody seated, every balance the starting one (with
    // a bank, every balance the handle's, as far as the bank was told).
    if (config_.bank && (dealt_ || results_due_ > 0)) {
      if (!cut_) cut_stake_ = 0;  // cut again before a check: both games' stakes count
      cut_ = true;
      for (int h = 1; h <= hand_count_; ++h) {
        const BotHand& hand = hands_[static_cast<size_t>(h)];
        // With a bet of 15 an ordinary hand adds 15 + 8 = 23 and a doubled one 30 + 8 = 38; the
        // half is rounded up.
        if (!hand.busted) cut_stake_ += hand.stake * bet_ + (bet_ + 1) / 2;  // a blackjack's half
      }
    }
    phase_ = Phase::kWaitDealer;
    joined_ = dealt_ = my_turn_ = post_game_ = false;
    results_due_ = 0;
    ResetHands();
    if (!config_.bank) balance_.reset();
    // Questions put to the departed dealer get no answer, and left in the queue they would be
    // paired with the next dealer's answers.
    asks_.clear();
    bet_ = config_.default_bet;
  }
}

// Sits down, asks for the balance and sets the bet. A configured bet of 0 means a random one, and
// "bet" is sent only if it differs from the current bet. join_pending_ keeps Step from sending
// "on" again before the dealer answers.
void BotPlayer::Join(int64_t now) {
  Send("on");
  join_pending_ = true;
  AskBalance(balance_ ? Ask::kCheck : Ask::kBase);
  long wanted = config_.bet != 0 ? config_.bet : Pick(kBets);
  if (wanted != bet_) Send("bet " + std::to_string(wanted));
  phase_ = Phase::kSeated;
  ready_at_ = now + Think();
}

void BotPlayer::Observe(const Message& message, int64_t now) {
  // A dealer that announces itself while the bot thought it was there has started again (it was
  // killed, and took its node back before the bot looked).
  if (message.type == kSystemText && dealer_present_ &&
      PlainText(message.text).find("Game Module Active") != std::string::npos) {
    // Going through absent and back to present runs the same reset as a departure that was
    // noticed.
    SetDealer(false, now);
    SetDealer(true, now);
    return;
  }
  if (message.type == kSystemText || message.type == kPrivate) {
    DealerLine line = ParseDealerLine(PlainText(message.text));
    // Of the private messages only the reminder about the slash counts; other private text must
    // not change the state of the game.
    if (message.type == kPrivate && line.kind != LineKind::kMissedSlash) return;
    Handle(line, now);
    // Each line handled restarts the thinking time, so the bot acts only after a pause in the
    // dealer's lines.
    ready_at_ = now + Think();
  }
}

void BotPlayer::Handle(const DealerLine& line, int64_t now) {
  const bool awaiting = await_ != Await::kNone;
  // Lines such as a bust or a double name no hand, so they are applied to the one the last move
  // was sent for.
  BotHand& acting = hands_[static_cast<size_t>(acting_hand_)];
  switch (line.kind) {
    case LineKind::kJoined:
    case LineKind::kAlreadyPlaying:
      joined_ = true;
      join_pending_ = false;
      Log("seated at the table");
      break;
    case LineKind::kLeftTable:
      joined_ = false;
      break;
    case LineKind::kNewGame:
      ResetHands();
      joined_ = dealt_ = true;
      join_pending_ = my_turn_ = post_game_ = false;
      ++games_begun_;
      Log("game " + std::to_string(games_begun_) + " begins, bet " + std::to_string(bet_));
      break;
    case LineKind::kDealerCards:
      // Only the first card's rank matters for the strategy; more than two characters mean that
      // more than one card is shown.
      if (!line.cards.empty()) up_rank_ = line.cards[0];
      if (line.cards.size() > 2) Log("dealer shows " + line.cards);
      break;
    case LineKind::kYourCards:
    case LineKind::kHandCards:
      hands_[static_cast<size_t>(line.hand)].cards = line.cards;
      hand_count_ = std::max(hand_count_, line.hand);
      // Seeing the cards ends the wait for a move or for "hand", and PlayTurn can decide again.
      if (awaiting) await_ = Await::kNone;
      break;
    case LineKind::kYourTurn:
    case LineKind::kStillYourTurn:
      if (!my_turn_) Log("my turn");
      my_turn_ = true;
      // A new call to play makes each once-a-turn misbehaviour possible again.
      turn_abused_ = turn_leave_decided_ = move_prelude_done_ = false;
      break;
    case LineKind::kOkStay:
      my_turn_ = false;
      await_ = Await::kNone;
      break;
    case LineKind::kOkSplit:
      // The new hand has no cards yet. The wait stays on until cards are shown, and PlayTurn asks
      // for any that are still missing.
      if (hand_count_ < 6) hands_[static_cast<size_t>(++hand_count_)] = BotHand{};
      break;
    case LineKind::kOkDouble:
      // The doubled stake counts twice in the sums for a cut game and for a throw-out.
      acting.stake = 2;
      acting.done = true;
      break;
    case LineKind::kBusted:
      acting.busted = acting.done = true;
      Log(HandName(acting_hand_) + " busted");
      break;
    case LineKind::kWin:
      if (results_due_ > 0) --results_due_;
      Charge(-line.number, "won");
      break;
    case LineKind::kLose:
      if (results_due_ > 0) --results_due_;
      Charge(line.number, "lost");
      break;
    case LineKind::kPush:
      if (results_due_ > 0) --results_due_;
      Log("push");
      break;
    case LineKind::kInsuranceWin:
      Charge(-line.number, "insurance won");
      break;
    case LineKind::kInsuranceLoss:
      Charge(line.number, "insurance lost");
      break;
    case LineKind::kBlackjack:
      Log("blackjack!");
      break;
    case LineKind::kGameOver:
      // dealt_ lets a game be counted once even if the line comes twice. Each hand that is not
      // busted still owes a result: of two hands with one busted, results_due_ becomes 1.
      if (dealt_) {
        ++games_;
        dealt_ = false;
        results_due_ = 0;
        for (int h = 1; h <= hand_count_; ++h) {
          if (!hands_[static_cast<size_t>(h)].busted) ++results_due_;
        }
      }
      my_turn_ = false;
      post_game_ = true;
      post_game_at_ = now + kAfterGame;
      Log("game over");
      break;
    case LineKind::kBalance: {
      // A balance that nobody asked for is treated as an ordinary check.
      Ask ask = asks_.empty() ? Ask::kCheck : asks_.front();
      if (!asks_.empty()) asks_.pop_front();
      reported_ = line.number;
      // A first balance is simply taken over. After a cut game the dealer's figure replaces the
      // computed one without counting as a mismatch, since the result was not seen.
      if (!balance_) {
        balance_ = line.number;
        Log("balance " + std::to_string(line.number));
      } else if (cut_) {
        Log("balance after a cut game: computed " + std::to_string(*balance_) + ", dealer says " +
            std::to_string(line.number) + ", at stake " + std::to_string(cut_stake_));
        balance_ = line.number;
        cut_ = false;
      } else {
        // A difference is counted but the computed balance is kept: with 985 computed and 1000
        // reported, mismatches_ rises by one and balance_ stays 985.
        bool same = *balance_ == line.number;
        if (!same) ++mismatches_;
        Log(std::string(ask == Ask::kFinal ? "final balance" : "balance check") + ": computed " +
            std::to_string(*balance_) + ", dealer says " + std::to_string(line.number) +
            (same ? " (ok)" : " (MISMATCH)"));
      }
      if (ask == Ask::kFinal) final_answered_ = true;
      break;
    }
    case LineKind::kBet:
      bet_ = line.number;
      break;
    case LineKind::kBetRefused:
      Log("bet refused");
      break;
    case LineKind::kTossedOut: {
      // Sums the stakes of the hands not yet busted: at a bet of 20, one doubled and one plain
      // hand cost 40 + 20 = 60. Without a game under way the charge is 0.
      long open = 0;
      if (dealt_) {
        for (int h = 1; h <= hand_count_; ++h) {
          const BotHand& hand = hands_[static_cast<size_t>(h)];
          if (!hand.busted) open += hand.stake * bet_;
        }
        ++games_;
      }
      Charge(open, "thrown out by the dealer, open stakes");
      joined_ = dealt_ = my_turn_ = false;
      await_ = Await::kNone;
      rejoin_at_ = now + kRejoinAfter;
      break;
    }
    case LineKind::kTimedOut:
      // A timeout costs one bet, however many hands are open.
      Charge(bet_, "thrown out for taking too long");
      if (dealt_) ++games_;
      joined_ = dealt_ = my_turn_ = false;
      await_ = Await::kNone;
      rejoin_at_ = now + kRejoinAfter;
      break;
    case LineKind::kFined:
      Charge(line.number, "fined");
      break;
    case LineKind::kNotPlaying:
    case LineKind::kNotYourTurn:
      // These refusals matter only while an answer is awaited; at other times they leave the bot's
      // view of its turn alone.
      if (awaiting) {
        Log("the dealer says it is not my turn");
        my_turn_ = false;
        await_ = Await::kNone;
      }
      break;
    case LineKind::kCantSplit:
      if (awaiting) {
        // Ending the wait lets PlayTurn choose again, now without a split. The refusals below work
        // alike, but bar doubling or further play for the acting hand only.
        no_split_ = true;
        await_ = Await::kNone;
      }
      break;
    case LineKind::kCantDouble:
      if (awaiting) {
        acting.no_double = true;
        await_ = Await::kNone;
      }
      break;
    case LineKind::kCantPlayHand:
      if (awaiting) {
        acting.done = true;
        await_ = Await::kNone;
      }
      break;
    case LineKind::kNoSuchHand:
      if (awaiting) {
        Send("hand");  // see which hands there are
        await_ = Await::kHand;
        await_deadline_ = now + kReplyWait;
      }
      break;
    case LineKind::kMissedSlash:
      Log("the dealer reminds me of the slash");
      break;
    case LineKind::kOther:
      break;
  }
}

// Builds the words for a move, misspelt about half the time with "typos". A hand number is added
// only when there are several hands: "hit" becomes "hit 2", and the short double "dd2". Standing
// carries no number, so PlayTurn sends it once for all the hands.
std::string BotPlayer::Compose(Move move, int hand) {
  const bool typos = Has("typos") && Chance(2);
  std::string number;
  if (hand_count_ > 1) number = ' ' + std::to_string(hand);
  switch (move) {
    case Move::kHit:
      return (typos ? std::string(Chance(2) ? "h it" : "HiT") : std::string("hit")) + number;
    case Move::kStand:
      return typos ? Pick(kStayAliases) : "stay";
    case Move::kDouble:
      if (typos) return "dd" + (hand_count_ > 1 ? std::to_string(hand) : "");
      return "double" + number;
    case Move::kSplit:
      return (typos ? "s plit" : "split") + number;
  }
  return "stay";
}

// Does at most one thing a call: asks for the cards, leaves, misbehaves or sends a move. After a
// misbehaviour it returns, and the real move follows in a later Step once the thinking time is
// over.
void BotPlayer::PlayTurn(int64_t now) {
  if (await_ != Await::kNone || now < ready_at_) return;
  bool unknown = hand_count_ == 0;
  for (int h = 1; h <= hand_count_; ++h) {
    const BotHand& hand = hands_[static_cast<size_t>(h)];
    // An open hand with fewer than two cards, such as one just split off, cannot be judged yet.
    unknown = unknown || (!hand.done && hand.cards.size() < 4);
  }
  if (unknown) {
    Send("hand");
    await_ = Await::kHand;
    await_deadline_ = now + kReplyWait;
    return;
  }
  if (!turn_leave_decided_ && (Has("leave") || Has("drop"))) {
    turn_leave_decided_ = true;
    // The bot surely leaves in a turn before its first finished game, so the case comes up even in
    // a short run; later it is one turn in three. With both "leave" and "drop" set, a coin decides
    // between them.
    if (games_ == 0 || Chance(3)) {
      bool drop = Has("drop") && (!Has("leave") || Chance(2));
      Log(drop ? "losing my line in the middle of my turn" : "leaving in the middle of my turn");
      out_.push_back({drop ? BotOutput::Kind::kDrop : BotOutput::Kind::kLeave, ""});
      // The abandoned game counts towards the limit, and dealt_ is cleared below so that it cannot
      // count again.
      if (dealt_) ++games_;
      phase_ = Phase::kAway;
      joined_ = dealt_ = my_turn_ = post_game_ = false;
      asks_.clear();
      rejoin_at_ = now + kAwayFor;
      return;
    }
  }
  if (Has("abuse") && !turn_abused_) {
    turn_abused_ = true;
    if (Chance(2)) {
      // The list is a temporary, but the pointer copied out of it refers to the static verb table
      // and stays valid.
      const ActionVerb* verb = Pick(HostileVerbs());
      Log("abuses the dealer (" + std::string(verb->word) + ")");
      out_.push_back({BotOutput::Kind::kAbuse, std::string(verb->word)});
      ready_at_ = now + Think();
      return;
    }
  }
  // The first hand that still wants a decision; standing hands are left as they are.
  for (int h = 1; h <= hand_count_; ++h) {
    BotHand& hand = hands_[static_cast<size_t>(h)];
    if (hand.done || hand.standing) continue;
    const bool can_double = hand.cards.size() == 4 && !hand.no_double;
    Move move = BasicStrategy(hand.cards, up_rank_, CanSplit(), can_double);
    if (move == Move::kStand) {
      // Standing is only noted here. "stay" is sent after the loop, when no hand wants another
      // card, because it would end the turn for the remaining hands too.
      hand.standing = true;
      Log(HandName(h) + " " + hand.cards + " (" + std::to_string(HandTotal(hand.cards)) +
          ") against " + std::string(1, up_rank_) + ": stand");
      continue;
    }
    // Each move gets one chance of a wrong word before it. The flag is cleared when the real move
    // goes out, so the next move may have its own.
    if (!move_prelude_done_) {
      move_prelude_done_ = true;
      if (Has("typos") && move == Move::kHit && Chance(3)) {
        Send("hti");
        ready_at_ = now + Think();
        return;
      }
      if (Has("garbage") && Chance(3)) {
        Send(Pick(kGarbage));
        ready_at_ = now + Think();
        return;
      }
      if (Has("noslash") && Chance(3) && move != Move::kSplit) {
        std::string form = move == Move::kHit ? "bj hit" : "bj double";
        // Only the second hand needs a number here, giving "bj hit 2" or "bj double2"; from the
        // third hand on this form is not used.
        if (hand_count_ > 1 && h == 2) form += move == Move::kHit ? " 2" : "2";
        if (hand_count_ == 1 || h <= 2) {
          out_.push_back({BotOutput::Kind::kPublic, form});
          ready_at_ = now + Think();
          return;
        }
      }
    }
    Log(HandName(h) + " " + hand.cards + " (" + std::to_string(HandTotal(hand.cards)) +
        ") against " + std::string(1, up_rank_) + ": " + MoveName(move));
    Send(Compose(move, h));
    // Must be set with the move, since Handle books the dealer's answer on this hand.
    acting_hand_ = h;
    await_ = Await::kPlay;
    await_deadline_ = now + kReplyWait;
    move_prelude_done_ = false;
    return;
  }
  bool standing = false;
  for (int h = 1; h <= hand_count_; ++h) {
    const BotHand& hand = hands_[static_cast<size_t>(h)];
    // Finished hands need no "stay"; one hand that is open and standing is enough to send it.
    standing = standing || (!hand.done && hand.standing);
  }
  if (!standing) {
    my_turn_ = false;  // every hand is finished: the dealer has passed the turn on
    return;
  }
  if (Has("noslash") && !move_prelude_done_ && Chance(3)) {
    move_prelude_done_ = true;
    out_.push_back({BotOutput::Kind::kPublic, "bj stay"});
    ready_at_ = now + Think();
    return;
  }
  Send(Compose(Move::kStand, 0));
  await_ = Await::kPlay;
  await_deadline_ = now + kReplyWait;
  move_prelude_done_ = false;
}

// Runs once after each game, when the settlement texts have had time to arrive, so that the
// balance asked for is compared with a computed one that includes them.
void BotPlayer::BetweenGames(int64_t now) {
  AskBalance(Ask::kCheck);
  if (config_.bet == 0 && Chance(2)) {
    long wanted = Pick(kBets);
    if (wanted != bet_) Send("bet " + std::to_string(wanted));
  }
  if (Has("abuse") && Chance(2)) {
    const ActionVerb* verb = Pick(HostileVerbs());
    Log("abuses the dealer (" + std::string(verb->word) + ")");
    out_.push_back({BotOutput::Kind::kAbuse, std::string(verb->word)});
  }
  if (Has("garbage") && Chance(2)) Send(Pick(kGarbage));
  if (Has("noslash") && Chance(2)) out_.push_back({BotOutput::Kind::kPublic, Pick(kPublicForms)});
  ready_at_ = now + Think();
}

void BotPlayer::StartFinishing(int64_t now) {
  phase_ = Phase::kFinishing;
  AskBalance(Ask::kFinal);
  // Only the answer paired with this question sets final_answered_; answers to earlier checks are
  // taken off the queue first. The deadline keeps a silent dealer from holding the bot for ever.
  finish_deadline_ = now + kFinalWait;
}

// Advances the phase by the clock and returns everything queued since the last call, including log
// lines from Observe and SetDealer. The caller must carry the entries out in order, as a leave
// comes before its exit.
std::vector<BotOutput> BotPlayer::Step(int64_t now) {
  switch (phase_) {
    case Phase::kDone:
      break;
    case Phase::kAway:
      if (stop_requested_) {
        Log("stopped while away from the host");
        // The bot is already off the host, so it exits without leaving first.
        out_.push_back({BotOutput::Kind::kExit, ""});
        phase_ = Phase::kDone;
      } else if (now >= rejoin_at_) {
        out_.push_back({BotOutput::Kind::kReturn, ""});
        // Leaving the host gave the node a fresh balance and bet; with a bank, the handle kept its
        // balance.
        if (balance_ && !config_.bank) balance_ = config_.starting_balance;
        // The bet falls back to the default with or without a bank.
        bet_ = config_.default_bet;
        Log("back on the host, balance " +
            (balance_ ? std::to_string(*balance_) : std::string("unknown")));
        phase_ = Phase::kWaitDealer;
        ready_at_ = now + Think();
      }
      break;
    case Phase::kWaitDealer:
      // A game limit of 0 means no limit. The check is needed here too, because a game abandoned
      // by leaving may have been the last one wanted.
      if (stop_requested_ || (config_.games > 0 && games_ >= config_.games)) {
        if (dealer_present_) {
          StartFinishing(now);
        } else {
          Log("leaving without a dealer on the host");
          out_.push_back({BotOutput::Kind::kLeave, ""});
          out_.push_back({BotOutput::Kind::kExit, ""});
          phase_ = Phase::kDone;
        }
      } else if (dealer_present_ && now >= ready_at_) {
        Join(now);
      }
      break;
    case Phase::kFinishing:
      // A dealer who goes away ends the wait at once, as no answer can come from him.
      if (final_answered_ || now >= finish_deadline_ || !dealer_present_) {
        if (!final_answered_) {
          Log("final balance: computed " + (balance_ ? std::to_string(*balance_) : "?") +
              ", dealer says nothing");
        }
        out_.push_back({BotOutput::Kind::kLeave, ""});
        out_.push_back({BotOutput::Kind::kExit, ""});
        phase_ = Phase::kDone;
      }
      break;
    case Phase::kSeated: {
      if (await_ != Await::kNone && now >= await_deadline_) {
        // An overdue move is followed by one request for the hand, which may show that the move
        // was carried out after all. If that goes unanswered too, the turn is given up until the
        // dealer calls again.
        if (await_ == Await::kPlay) {
          Log("no answer; asking for my hand");
          Send("hand");
          await_ = Await::kHand;
          await_deadline_ = now + kReplyWait;
        } else {
          Log("no answer; waiting for the dealer");
          await_ = Await::kNone;
          my_turn_ = false;
        }
      }
      // The limit takes effect only between games, after settlement and thinking time; a stop
      // request finishes at once, even in the middle of a hand.
      const bool enough = config_.games > 0 && games_ >= config_.games;
      if (stop_requested_ ||
          (enough && !dealt_ && (!post_game_ || now >= post_game_at_) && now >= ready_at_)) {
        StartFinishing(now);
        break;
      }
      // Sits down again after a throw-out or after leaving the table. rejoin_at_ keeps the
      // distance from a throw-out, and join_pending_ limits it to one "on" until the dealer seats
      // the bot.
      if (!joined_ && !join_pending_ && !dealt_ && now >= rejoin_at_ && now >= ready_at_) {
        Send("on");
        join_pending_ = true;
      }
      if (post_game_ && now >= post_game_at_ && now >= ready_at_) {
        // Cleared first so that the next Step does not repeat the round between games.
        post_game_ = false;
        BetweenGames(now);
      }
      if (my_turn_) PlayTurn(now);
      break;
    }
  }
  // Leaves out_ empty, so no entry is handed over twice.
  return std::exchange(out_, {});
}

}  // namespace kav
