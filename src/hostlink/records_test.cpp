/*
 * Pins the byte layout of the message and node index records, so that a change in field order,
 * width or byte order fails here. Messages are built, encoded and checked at fixed offsets; raw
 * bytes go the other way through decoding, and a filled record must encode back to the same bytes.
 * The numbers in the file names are padded to five digits.
 */
#include "hostlink/records.h"

#include <gtest/gtest.h>

#include <string>

namespace hostlink {
namespace {

TEST(RecordsTest, MessageBytesAreExact) {
  MessageRecord record =
      BuildMessage(MsgSystemText, 7, std::string(30, 'S'), std::string(255, 'T'));
  MessageBytes b = EncodeMessage(record);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 9);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(b[4], 7);
  EXPECT_EQ(b[5], 0);
  EXPECT_EQ(b[6], 0xFF);
  EXPECT_EQ(b[7], 0xFF);
  // The sender field spans bytes 10 to 40 and the text field 41 to 296; both are filled to their
  // limit, so the zero behind each is its last byte.
  for (size_t i = 10; i <= 39; ++i) EXPECT_EQ(b[i], 'S') << i;
  EXPECT_EQ(b[40], 0);
  for (size_t i = 41; i <= 295; ++i) EXPECT_EQ(b[i], 'T') << i;
  EXPECT_EQ(b[296], 0);
  EXPECT_EQ(b[297], 1);
  for (size_t i = 298; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(RecordsTest, EmptyFieldsAndCutNames) {
  MessageBytes b = EncodeMessage(BuildMessage(MsgLogOn, 3, "", ""));
  for (size_t i = 10; i < 297; ++i) EXPECT_EQ(b[i], 0) << i;
  // One letter more than the 31-byte field can hold beside its closing zero: 30 are kept.
  MessageBytes cut = EncodeMessage(BuildMessage(MsgSystemText, 3, std::string(31, 'n'), "x"));
  EXPECT_EQ(cut[39], 'n');
  EXPECT_EQ(cut[40], 0);
}

TEST(RecordsTest, DecodingTakesAnyBytes) {
  MessageBytes raw;
  raw.fill(0xFF);
  MessageRecord record = DecodeMessage(raw);
  EXPECT_EQ(record.type, -1);
  EXPECT_EQ(record.from_node, -1);
  EXPECT_EQ(ZeroTerminatedToText(record.sender_name).size(), 31u);
  EXPECT_EQ(ZeroTerminatedToText(record.text).size(), 255u);
  EXPECT_EQ(EncodeMessage(record), raw);

  raw.fill(0);
  raw[2] = 0xFF;
  raw[3] = 0x7F;  // 32767
  raw[4] = 0x00;
  raw[5] = 0x80;  // -32768
  record = DecodeMessage(raw);
  EXPECT_EQ(record.type, 32767);
  EXPECT_EQ(record.from_node, -32768);
}

TEST(RecordsTest, NodeIndexRoundTripAndOffsets) {
  NodeIndexBytes raw{};
  // Each byte holds its offset plus one, so a decoded value tells where it was read: 77 comes from
  // offset 76.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i + 1);
  NodeIndexRecord record = DecodeNodeIndex(raw);
  EXPECT_EQ(record.handle[0], 3);                 // offset 2
  EXPECT_EQ(record.second_text[0], 34);           // offset 33
  EXPECT_EQ(record.label_text[0], 77);            // offset 76
  EXPECT_EQ(record.gender, 108 | (109 << 8));     // offset 107
  EXPECT_EQ(record.reserved6, 117 | (118 << 8));  // offset 116
  EXPECT_EQ(record.reserved8, 121);               // offset 120
  EXPECT_EQ(record.reserved10, 124);              // offset 123
  EXPECT_EQ(EncodeNodeIndex(record), raw);
}

TEST(RecordsTest, FileNames) {
  EXPECT_EQ(FlagFileName(1), "MIX00001.TCH");
  EXPECT_EQ(MessageFileName(255), "MSG00255.TCH");
  EXPECT_EQ(FlagFileName(0), "MIX00000.TCH");
}

}  // namespace
}  // namespace hostlink
