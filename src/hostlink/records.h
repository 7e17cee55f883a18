// The host's records, byte for byte, and the names of the host's files.
//
// Numbers are little-endian; every 16-bit field is signed. A text field of N + 1 bytes holds at
// most N bytes and a zero. Records are encoded and decoded field by field; decoding accepts any
// bytes at all (a text field without a zero, any type code, any node number).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "hostlink/text.h"

namespace hostlink {

inline constexpr size_t kNodeIndexRecordSize = 124;
inline constexpr size_t kMessageRecordSize = 309;
inline constexpr size_t kFlagRecordSize = 1;  // NODEIDX2.TCH, CHGIDX.TCH and message flag files

// Slots 0 to kSlotLimit - 1 are the only ones the module uses or reads, whatever a file's size:
// far above any burst a lagging reader can leave (a message file of 20 MB), and low enough that
// no file a peer truncates to any size costs memory or time. Slots behind it do not exist for
// the module: a delivery that finds no usable slot below it is not made, and the module's own
// slots behind it are never read.
inline constexpr int64_t kSlotLimit = 65536;
// Slot bytes are read in chunks of this many, never sized by the file.
inline constexpr size_t kSlotChunk = 4096;

// Message types (MessageRecord::type).
inline constexpr int16_t MsgPublicText = 1;
inline constexpr int16_t MsgLogOn = 2;
inline constexpr int16_t MsgLogOff = 3;
inline constexpr int16_t MsgPrivate = 6;
inline constexpr int16_t MsgSystemText = 9;
inline constexpr int16_t MsgAction = 10;
inline constexpr int16_t MsgDropped = 19;

// One record of NODEIDX.TCH: the user on a node.
//
//  offset size field
//     0    2  reserved1
//     2   31  handle         user name, at most 30 bytes and a zero
//    33   41  second_text
//    74    2  reserved2
//    76   31  label_text
//   107    2  gender         1 = female, anything else male
//   109    3  reserved3
//   112    2  reserved4
//   114    2  reserved5
//   116    2  reserved6
//   118    2  reserved7
//   120    1  reserved8
//   121    2  reserved9
//   123    1  reserved10
struct NodeIndexRecord {
  int16_t reserved1 = 0;
  std::array<uint8_t, 31> handle{};
  std::array<uint8_t, 41> second_text{};
  int16_t reserved2 = 0;
  std::array<uint8_t, 31> label_text{};
  int16_t gender = 0;
  std::array<uint8_t, 3> reserved3{};
  int16_t reserved4 = 0;
  int16_t reserved5 = 0;
  int16_t reserved6 = 0;
  int16_t reserved7 = 0;
  uint8_t reserved8 = 0;
  int16_t reserved9 = 0;
  uint8_t reserved10 = 0;
};

// One record of a node's message file (MSGnnnnn.TCH).
//
//  offset size field
//     0    2  reserved1
//     2    2  type           a message type above
//     4    2  from_node
//     6    2  to_node
//     8    2  reserved2
//    10   31  sender_name    at most 30 bytes and a zero
//    41  256  text           at most 255 bytes and a zero
//   297    2  reserved3      written as 1
//   299   10  reserved4 to reserved8, five 16-bit fields
struct MessageRecord {
  int16_t reserved1 = 0;
  int16_t type = 0;
  int16_t from_node = 0;
  int16_t to_node = 0;
  int16_t reserved2 = 0;
  std::array<uint8_t, 31> sender_name{};
  std::array<uint8_t, 256> text{};
  int16_t reserved3 = 0;
  std::array<int16_t, 5> reserved4_to_8{};
};

using NodeIndexBytes = std::array<uint8_t, kNodeIndexRecordSize>;
using MessageBytes = std::array<uint8_t, kMessageRecordSize>;

NodeIndexBytes EncodeNodeIndex(const NodeIndexRecord& record);
NodeIndexRecord DecodeNodeIndex(std::span<const uint8_t, kNodeIndexRecordSize> bytes);
MessageBytes EncodeMessage(const MessageRecord& record);
MessageRecord DecodeMessage(std::span<const uint8_t, kMessageRecordSize> bytes);

// The record every module sender starts from: 309 zero bytes but for type, from, to = -1, the
// sender name cut to 30 bytes, the text, and reserved3 = 1. The one place that builds a
// MessageRecord to send.
MessageRecord BuildMessage(int type, int16_t from_node, const Text& sender_name, const Text& text);

// File names inside the work directory (the work path, which ends in its separator, goes first).
inline constexpr const char* kNodeIndexFile = "NODEIDX.TCH";
inline constexpr const char* kNodeActivityFile = "NODEIDX2.TCH";
inline constexpr const char* kChangeIndexFile = "CHGIDX.TCH";
// "MIX00007.TCH": the message flag file of a node.
std::string FlagFileName(int node);
// "MSG00007.TCH": the message file of a node.
std::string MessageFileName(int node);

}  // namespace hostlink
