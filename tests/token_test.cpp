// Which tokens are integers, and which integers they are; how a line's
// first token is collected.
#include "text/token.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace powersum {
namespace {

struct TokenCase {
  std::string token;
  std::optional<std::int32_t> value;  // nothing: invalid
};

void PrintTo(const TokenCase& c, std::ostream* out) { *out << '"' << c.token << '"'; }

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, Converts) { EXPECT_EQ(ConvertToken(GetParam().token), GetParam().value); }

constexpr std::nullopt_t kInvalid = std::nullopt;

// The rows of the token table, one case per token.
INSTANTIATE_TEST_SUITE_P(
    Rows, TokenTable,
    ::testing::Values(
        // Decimal, leading zeros and the sign.
        TokenCase{"0", 0}, TokenCase{"-0", 0}, TokenCase{"007", 7}, TokenCase{"+5", 5},
        TokenCase{"-17", -17},
        // The 32-bit range and just beyond.
        TokenCase{"2147483647", 2147483647}, TokenCase{"-2147483648", -2147483647 - 1},
        TokenCase{"2147483648", kInvalid}, TokenCase{"-2147483649", kInvalid},
        TokenCase{"99999999999", kInvalid},
        // Every hexadecimal prefix.
        TokenCase{"$1F", 31}, TokenCase{"x1F", 31}, TokenCase{"X1f", 31}, TokenCase{"0x1F", 31},
        TokenCase{"0X1f", 31},
        // Hexadecimal digits are a two's-complement pattern.
        TokenCase{"$ff", 255}, TokenCase{"$FFFFFFFF", -1}, TokenCase{"$80000000", -2147483647 - 1},
        TokenCase{"$000000001F", 31}, TokenCase{"$100000000", kInvalid},
        // No sign before a prefix; no prefix after a digit.
        TokenCase{"-$1F", kInvalid}, TokenCase{"+$1F", kInvalid}, TokenCase{"-0x1F", kInvalid},
        TokenCase{"00x10", kInvalid},
        // A sign or prefix alone, doubled signs.
        TokenCase{"-", kInvalid}, TokenCase{"+", kInvalid}, TokenCase{"$", kInvalid},
        TokenCase{"x", kInvalid}, TokenCase{"0x", kInvalid}, TokenCase{"--5", kInvalid},
        TokenCase{"+-5", kInvalid},
        // Anything else in the token.
        TokenCase{"12abc", kInvalid}, TokenCase{"1e3", kInvalid}, TokenCase{"1.5", kInvalid},
        TokenCase{"3,000", kInvalid}));

// Cases around the table's edges.
INSTANTIATE_TEST_SUITE_P(
    Edges, TokenTable,
    ::testing::Values(
        // Leading zeros never count towards the range, in either form.
        TokenCase{"00000000000000000000000000000123", 123},
        TokenCase{"-0000000000000000000000002147483648", -2147483647 - 1},
        TokenCase{"$0000000000000000000000FFFFFFFF", -1}, TokenCase{"0x7FFFFFFF", 2147483647},
        TokenCase{"$7fffffff", 2147483647},
        // Large values that would wrap a 32- or 64-bit accumulator.
        TokenCase{"4294967296", kInvalid}, TokenCase{"18446744073709551617", kInvalid},
        TokenCase{"$10000000000000001", kInvalid},
        // Not hex digits, signs after a prefix, a prefix not at the start.
        TokenCase{"$G", kInvalid}, TokenCase{"0xg", kInvalid}, TokenCase{"x-1", kInvalid},
        TokenCase{"$+1", kInvalid}, TokenCase{"1x1", kInvalid}, TokenCase{"0$1", kInvalid},
        TokenCase{"0xx1", kInvalid}, TokenCase{"5-", kInvalid},
        // Bytes outside ASCII: full-width digits, DEL.
        TokenCase{"\x82\x50\x82\x51", kInvalid}, TokenCase{"1\x7F", kInvalid},
        TokenCase{"\xFF", kInvalid}));

// Which tokens that are no integer still have an integer's form.
TEST(ReadTokenTest, OutOfRangeOnlyForAnIntegersForm) {
  using Kind = TokenValue::Kind;
  const struct {
    std::string token;
    Kind kind;
  } cases[] = {
      {"2147483648", Kind::kOutOfRange},
      {"-2147483649", Kind::kOutOfRange},
      {"+99999999999999999999999", Kind::kOutOfRange},
      {"$100000000", Kind::kOutOfRange},
      {"0X1FFFFFFFF", Kind::kOutOfRange},
      {"99999999999x", Kind::kNoInteger},  // the whole form first, then the value
      {"$1FFFFFFFFG", Kind::kNoInteger},
      {"-$100000000", Kind::kNoInteger},
      {"-", Kind::kNoInteger},
      {"", Kind::kNoInteger},
      {"000000000000000000000000000000000000000001", Kind::kInteger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(ReadToken(c.token).kind, c.kind);
    EXPECT_EQ(ConvertToken(c.token).has_value(), c.kind == Kind::kInteger);
  }
}

// A line read as a stream reads it: each byte offered, taken while the
// collector takes it, nothing looked at after the longest token.
struct StreamRead {
  std::string token;
  std::size_t taken = 0;
};

StreamRead ReadAsAStream(std::string_view line) {
  TokenCollector collector;
  std::size_t taken = 0;
  while (taken < line.size()) {
    const TokenCollector::Step step = collector.Offer(static_cast<std::uint8_t>(line[taken]));
    if (step == TokenCollector::Step::kLeave) break;
    ++taken;
    if (step == TokenCollector::Step::kTakeLast) break;
  }
  EXPECT_FALSE(collector.Cut());
  return {std::string(collector.Token()), taken};
}

TEST(TokenCollectorTest, CollectsTheFirstTokenOfALine) {
  const std::string digits32(32, '7');
  const struct {
    std::string line;
    std::string token;
    std::size_t taken;
  } cases[] = {
      {"12\r\n", "12", 2},         // the line end stays for the rest of the line
      {" \t\x01 12 34", "12", 6},  // every blank before the token is taken
      {"\x82\x50\x20", "\x82\x50", 2},
      {"12\x1a", "12", 2},  // Ctrl+Z ends a token and is never taken
      {"  \x1a"
       "12",
       "", 2},  // nor before one: no token
      {"\x1a", "", 0},
      {digits32 + "5\r", digits32, 32},  // the 33rd byte not even looked at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    const StreamRead read = ReadAsAStream(c.line);
    EXPECT_EQ(read.token, c.token);
    EXPECT_EQ(read.taken, c.taken);
  }
}

TEST(TokenCollectorTest, ATokenByteBehindTheLongestTokenMarksItCut) {
  for (const auto& [next, cut] : {std::pair{'5', true}, std::pair{' ', false},
                                  std::pair{'\x1a', false}, std::pair{'\x82', true}}) {
    SCOPED_TRACE(static_cast<int>(next));
    TokenCollector collector;
    for (std::size_t i = 1; i < kMaxTokenLength; ++i) {
      ASSERT_EQ(collector.Offer('0'), TokenCollector::Step::kTake);
    }
    ASSERT_EQ(collector.Offer('1'), TokenCollector::Step::kTakeLast);
    EXPECT_FALSE(collector.Cut());
    EXPECT_EQ(collector.Offer(static_cast<std::uint8_t>(next)), TokenCollector::Step::kLeave);
    EXPECT_EQ(collector.Cut(), cut);
    EXPECT_EQ(collector.Token(), std::string(kMaxTokenLength - 1, '0') + "1");
  }
}

// Every byte's class, 16 bytes to a row: b a blank, z the end-of-input
// byte (Ctrl+Z), t a token byte.
constexpr char kByteClasses[] =
    "bbbbbbbbbbbbbbbb"   // 00-0F: control bytes, among them tab, LF and CR
    "bbbbbbbbbbzbbbbb"   // 10-1F: 1A is the end of input, no blank
    "bttttttttttttttt"   // 20-2F: the space, then signs and punctuation
    "tttttttttttttttt"   // 30-3F
    "tttttttttttttttt"   // 40-4F
    "tttttttttttttttt"   // 50-5F
    "tttttttttttttttt"   // 60-6F
    "tttttttttttttttt"   // 70-7F: DEL too
    "tttttttttttttttt"   // 80-8F: lead bytes of Shift_JIS from 81 on
    "tttttttttttttttt"   // 90-9F
    "tttttttttttttttt"   // A0-AF
    "tttttttttttttttt"   // B0-BF
    "tttttttttttttttt"   // C0-CF
    "tttttttttttttttt"   // D0-DF
    "tttttttttttttttt"   // E0-EF
    "tttttttttttttttt";  // F0-FF

TEST(InputBytes, BlanksAreControlBytesAndSpaceButNotCtrlZ) {
  static_assert(sizeof kByteClasses == 256 + 1);
  for (int byte = 0; byte <= 0xFF; ++byte) {
    const auto value = static_cast<std::uint8_t>(byte);
    const char kind = kByteClasses[byte];
    EXPECT_EQ(IsBlank(value), kind == 'b') << "byte " << byte;
    EXPECT_EQ(value == kEndOfInputByte, kind == 'z') << "byte " << byte;
  }
}

}  // namespace
}  // namespace powersum
