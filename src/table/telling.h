// What an event has to say, kept in order until the bank has written the money it tells of:
// sentences to a node, to the other players, to the table, and console lines. Tell (say.h) sends
// them; nothing here touches the bank.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hostlink/text.h"

namespace table {

class Telling {
 public:
  enum class To { kNode, kOthers, kTable, kConsole };
  struct Line {
    To to = To::kNode;
    int node = 0;  // kNode: the node told; kOthers: the one left out
    hostlink::Text text;
    std::string console;  // kConsole
  };

  void ToNode(int node, const hostlink::Text& text) {
    lines_.push_back({To::kNode, node, text, {}});
  }
  void ToOthers(int except, const hostlink::Text& text) {
    lines_.push_back({To::kOthers, except, text, {}});
  }
  void ToTable(const hostlink::Text& text) { lines_.push_back({To::kTable, 0, text, {}}); }
  void ToConsole(std::string line) { lines_.push_back({To::kConsole, 0, {}, std::move(line)}); }

  // Every line in order, and none left.
  std::vector<Line> Take() { return std::exchange(lines_, {}); }

 private:
  std::vector<Line> lines_;
};

}  // namespace table
