#include "hostlink/records.h"

#include <algorithm>

namespace hostlink {
namespace {

// Little-endian field writer and reader over a fixed record.
class Writer {
 public:
  explicit Writer(std::span<uint8_t> out) : out_(out) {}
  void I16(int16_t v) {
    auto u = static_cast<uint16_t>(v);
    out_[at_++] = static_cast<uint8_t>(u & 0xFF);
    out_[at_++] = static_cast<uint8_t>(u >> 8);
  }
  void U8(uint8_t v) { out_[at_++] = v; }
  template <size_t N>
  void Bytes(const std::array<uint8_t, N>& a) {
    std::copy(a.begin(), a.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += N;
  }
  size_t at() const { return at_; }

 private:
  std::span<uint8_t> out_;
  size_t at_ = 0;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  int16_t I16() {
    auto u = static_cast<uint16_t>(in_[at_] | (in_[at_ + 1] << 8));
    at_ += 2;
    return static_cast<int16_t>(u);
  }
  uint8_t U8() { return in_[at_++]; }
  template <size_t N>
  void Bytes(std::array<uint8_t, N>& a) {
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), N, a.begin());
    at_ += N;
  }
  size_t at() const { return at_; }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

}  // namespace

NodeIndexBytes EncodeNodeIndex(const NodeIndexRecord& r) {
  NodeIndexBytes bytes{};
  Writer w(bytes);
  w.I16(r.reserved1);
  w.Bytes(r.handle);
  w.Bytes(r.second_text);
  w.I16(r.reserved2);
  w.Bytes(r.label_text);
  w.I16(r.gender);
  w.Bytes(r.reserved3);
  w.I16(r.reserved4);
  w.I16(r.reserved5);
  w.I16(r.reserved6);
  w.I16(r.reserved7);
  w.U8(r.reserved8);
  w.I16(r.reserved9);
  w.U8(r.reserved10);
  return bytes;
}

NodeIndexRecord DecodeNodeIndex(std::span<const uint8_t, kNodeIndexRecordSize> bytes) {
  NodeIndexRecord r;
  Reader in(bytes);
  r.reserved1 = in.I16();
  in.Bytes(r.handle);
  in.Bytes(r.second_text);
  r.reserved2 = in.I16();
  in.Bytes(r.label_text);
  r.gender = in.I16();
  in.Bytes(r.reserved3);
  r.reserved4 = in.I16();
  r.reserved5 = in.I16();
  r.reserved6 = in.I16();
  r.reserved7 = in.I16();
  r.reserved8 = in.U8();
  r.reserved9 = in.I16();
  r.reserved10 = in.U8();
  return r;
}

MessageBytes EncodeMessage(const MessageRecord& r) {
  MessageBytes bytes{};
  Writer w(bytes);
  w.I16(r.reserved1);
  w.I16(r.type);
  w.I16(r.from_node);
  w.I16(r.to_node);
  w.I16(r.reserved2);
  w.Bytes(r.sender_name);
  w.Bytes(r.text);
  w.I16(r.reserved3);
  for (int16_t v : r.reserved4_to_8) w.I16(v);
  return bytes;
}

MessageRecord DecodeMessage(std::span<const uint8_t, kMessageRecordSize> bytes) {
  MessageRecord r;
  Reader in(bytes);
  r.reserved1 = in.I16();
  r.type = in.I16();
  r.from_node = in.I16();
  r.to_node = in.I16();
  r.reserved2 = in.I16();
  in.Bytes(r.sender_name);
  in.Bytes(r.text);
  r.reserved3 = in.I16();
  for (int16_t& v : r.reserved4_to_8) v = in.I16();
  return r;
}

MessageRecord BuildMessage(int type, int16_t from_node, const Text& sender_name, const Text& text) {
  MessageRecord r;
  r.type = static_cast<int16_t>(type & 0xFF);
  r.from_node = from_node;
  r.to_node = -1;
  TextToZeroTerminated(sender_name, r.sender_name);
  TextToZeroTerminated(text, r.text);
  r.reserved3 = 1;
  return r;
}

std::string FlagFileName(int node) { return "MIX" + PaddedNodeNumber(node).str() + ".TCH"; }
std::string MessageFileName(int node) { return "MSG" + PaddedNodeNumber(node).str() + ".TCH"; }

}  // namespace hostlink
