#include "hostlink/records.h"

#include <algorithm>

namespace hostlink {
namespace {

// Each layout's fields in file order, walked with `f`: f.I16(field), f.U8(field), f.Bytes(field).
// Encoding, decoding and the size checks below all walk these two lists, so none of them can
// disagree with another about a field's place.
template <class Fields, class Record>
constexpr void NodeIndexFields(Fields& f, Record& r) {
  f.I16(r.reserved1);
  f.Bytes(r.handle);
  f.Bytes(r.second_text);
  f.I16(r.reserved2);
  f.Bytes(r.label_text);
  f.I16(r.gender);
  f.Bytes(r.reserved3);
  f.I16(r.reserved4);
  f.I16(r.reserved5);
  f.I16(r.reserved6);
  f.I16(r.reserved7);
  f.U8(r.reserved8);
  f.I16(r.reserved9);
  f.U8(r.reserved10);
}

template <class Fields, class Record>
constexpr void MessageFields(Fields& f, Record& r) {
  f.I16(r.reserved1);
  f.I16(r.type);
  f.I16(r.from_node);
  f.I16(r.to_node);
  f.I16(r.reserved2);
  f.Bytes(r.sender_name);
  f.Bytes(r.text);
  f.I16(r.reserved3);
  for (auto& v : r.reserved4_to_8) f.I16(v);
}

// Counts the bytes a layout's fields take.
struct Sizer {
  constexpr void I16(int16_t) { size += 2; }
  constexpr void U8(uint8_t) { size += 1; }
  template <size_t N>
  constexpr void Bytes(const std::array<uint8_t, N>&) {
    size += N;
  }
  size_t size = 0;
};

consteval size_t NodeIndexLayoutSize() {
  Sizer sizer;
  const NodeIndexRecord record{};
  NodeIndexFields(sizer, record);
  return sizer.size;
}

consteval size_t MessageLayoutSize() {
  Sizer sizer;
  const MessageRecord record{};
  MessageFields(sizer, record);
  return sizer.size;
}

// The writer and the reader index their fixed arrays without a bound check: these make sure at
// build time that every layout fills its record exactly.
static_assert(NodeIndexLayoutSize() == kNodeIndexRecordSize);
static_assert(MessageLayoutSize() == kMessageRecordSize);
static_assert(sizeof(uint8_t) == kFlagRecordSize);  // a flag record is one byte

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

 private:
  std::span<uint8_t> out_;
  size_t at_ = 0;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  void I16(int16_t& v) {
    v = static_cast<int16_t>(static_cast<uint16_t>(in_[at_] | (in_[at_ + 1] << 8)));
    at_ += 2;
  }
  void U8(uint8_t& v) { v = in_[at_++]; }
  template <size_t N>
  void Bytes(std::array<uint8_t, N>& a) {
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), N, a.begin());
    at_ += N;
  }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

}  // namespace

NodeIndexBytes EncodeNodeIndex(const NodeIndexRecord& r) {
  NodeIndexBytes bytes{};
  Writer w(bytes);
  NodeIndexFields(w, r);
  return bytes;
}

NodeIndexRecord DecodeNodeIndex(std::span<const uint8_t, kNodeIndexRecordSize> bytes) {
  NodeIndexRecord r;
  Reader in(bytes);
  NodeIndexFields(in, r);
  return r;
}

MessageBytes EncodeMessage(const MessageRecord& r) {
  MessageBytes bytes{};
  Writer w(bytes);
  MessageFields(w, r);
  return bytes;
}

MessageRecord DecodeMessage(std::span<const uint8_t, kMessageRecordSize> bytes) {
  MessageRecord r;
  Reader in(bytes);
  MessageFields(in, r);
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

std::string FlagFileName(int node) {
  return "MIX" + PaddedNodeNumber(node).str() + ".TCH";
}
std::string MessageFileName(int node) {
  return "MSG" + PaddedNodeNumber(node).str() + ".TCH";
}

}  // namespace hostlink
