#include "frame/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "text/escaped_text.h"
#include "text/token.h"

namespace powersum {
namespace {

using Kind = Command::Kind;
using platform::OutputEncoding;

constexpr std::string_view kEncodingOption = "--encoding";

struct EncodingName {
  std::string_view name;
  OutputEncoding encoding;
};

// The names --encoding takes, in lowercase; any case is accepted.
constexpr std::array<EncodingName, 6> kEncodingNames{{
    {"shift_jis", OutputEncoding::kShiftJis},
    {"shift-jis", OutputEncoding::kShiftJis},
    {"sjis", OutputEncoding::kShiftJis},
    {"cp932", OutputEncoding::kShiftJis},
    {"utf-8", OutputEncoding::kUtf8},
    {"utf8", OutputEncoding::kUtf8},
}};

// Allocates nothing: AskedEncoding reads the names before anything else.
std::optional<OutputEncoding> EncodingNamed(std::string_view name) {
  const auto same_letters = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  };
  for (const EncodingName& entry : kEncodingNames) {
    if (std::equal(name.begin(), name.end(), entry.name.begin(), entry.name.end(), same_letters)) {
      return entry.encoding;
    }
  }
  return std::nullopt;
}

// What an argument is as the encoding option: "--encoding=NAME" gives its
// name, "--encoding" alone takes the next argument's; anything else is
// not that option.
struct EncodingOption {
  enum class Form { kNone, kWithName, kNameFollows };
  Form form = Form::kNone;
  std::string_view name;
};
EncodingOption EncodingOptionOf(std::string_view argument) {
  using Form = EncodingOption::Form;
  if (!argument.starts_with(kEncodingOption)) return {};
  std::string_view name = argument.substr(kEncodingOption.size());
  if (name.empty()) return {Form::kNameFollows, {}};
  if (name.front() != '=') return {};
  return {Form::kWithName, name.substr(1)};
}

Command UsageError(std::string message) {
  Command command;
  command.kind = Kind::kUsageError;
  command.error = std::move(message);
  return command;
}

Command Only(Kind kind) {
  Command command;
  command.kind = kind;
  return command;
}

// An argument as a message shows it: between quotes, every byte that is
// not printable ASCII escaped, so that it can neither break the message's
// line nor send a terminal a control sequence, and a quote of its own
// escaped, so that the quotes around it stand out.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : EscapeBytes(text)) {
    if (c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// "-5", "-99999999999" and "-1x" are numbers, right or wrong; "-x", "-$1F",
// "--help" and a lone "-" options (no digit follows the "-").
bool IsOption(std::string_view argument) {
  return argument.starts_with('-') && !(argument.size() > 1 && IsDecimalDigit(argument[1]));
}

// The number an argument stands for, or the usage error that it stands for
// none.
std::variant<std::int32_t, Command> NumberOf(std::string_view argument) {
  using NumberKind = ArgumentNumber::Kind;
  const ArgumentNumber number = ReadArgumentNumber(argument);
  switch (number.kind) {
    case NumberKind::kInteger:
      return number.value;
    case NumberKind::kOutOfRange:
      return UsageError(Quoted(argument) + " is out of range: integers run from " +
                        std::to_string(std::numeric_limits<std::int32_t>::min()) + " to " +
                        std::to_string(std::numeric_limits<std::int32_t>::max()));
    case NumberKind::kTooLong:
      return UsageError(Quoted(argument) + " is too long: a number has at most " +
                        std::to_string(kMaxTokenLength) + " characters");
    case NumberKind::kNoInteger:
      break;
  }
  return UsageError(Quoted(argument) + " is not an integer");
}

// The pairs the numbers form, or the error that they form none.
Command PairUp(const std::vector<std::int32_t>& numbers, OutputEncoding encoding) {
  Command command;
  command.encoding = encoding;
  if (numbers.empty()) return command;
  if (numbers.size() % 2 != 0) {
    return UsageError("the exponent " + std::to_string(numbers.back()) + " has no upper limit");
  }
  command.kind = Kind::kSums;
  for (std::size_t i = 0; i < numbers.size(); i += 2) {
    if (numbers[i] < 1) {
      return UsageError("the exponent " + std::to_string(numbers[i]) + " is below 1");
    }
    command.sums.push_back({numbers[i], numbers[i + 1]});
  }
  return command;
}

}  // namespace

ArgumentNumber ReadArgumentNumber(std::string_view argument) {
  using NumberKind = ArgumentNumber::Kind;
  const auto is_blank = [](char c) { return IsBlank(static_cast<std::uint8_t>(c)); };
  TokenCollector token;
  std::size_t used = 0;
  while (used < argument.size() &&
         token.Offer(static_cast<std::uint8_t>(argument[used])) != TokenCollector::Step::kLeave) {
    ++used;
  }
  // A cut token's bytes run on to the next blank (or Ctrl+Z, which no
  // number holds).
  std::string_view whole = token.Token();
  if (token.Cut()) {
    const std::size_t start = used - whole.size();
    while (used < argument.size() && !is_blank(argument[used]) &&
           static_cast<std::uint8_t>(argument[used]) != kEndOfInputByte) {
      ++used;
    }
    whole = argument.substr(start, used - start);
  }
  const std::string_view rest = argument.substr(used);
  if (!std::all_of(rest.begin(), rest.end(), is_blank)) return {NumberKind::kNoInteger};
  const TokenValue value = ReadToken(whole);
  // Too long only when its characters are a number's: a long word is no
  // integer at any length.
  if (token.Cut()) {
    return {value.kind == TokenValue::Kind::kNoInteger ? NumberKind::kNoInteger
                                                       : NumberKind::kTooLong};
  }
  switch (value.kind) {
    case TokenValue::Kind::kInteger:
      return {NumberKind::kInteger, value.value};
    case TokenValue::Kind::kOutOfRange:
      return {NumberKind::kOutOfRange};
    case TokenValue::Kind::kNoInteger:
      break;
  }
  return {NumberKind::kNoInteger};
}

OutputEncoding AskedEncoding(std::span<char* const> arguments) {
  OutputEncoding encoding = OutputEncoding::kShiftJis;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") break;
    if (!IsOption(argument)) continue;
    const EncodingOption option = EncodingOptionOf(argument);
    if (option.form == EncodingOption::Form::kNone) continue;
    std::string_view name = option.name;
    if (option.form == EncodingOption::Form::kNameFollows) {
      if (i + 1 == arguments.size()) break;
      name = arguments[++i];
    }
    if (const std::optional<OutputEncoding> named = EncodingNamed(name)) encoding = *named;
  }
  return encoding;
}

Command ParseCommandLine(std::span<const std::string_view> arguments) {
  OutputEncoding encoding = OutputEncoding::kShiftJis;
  std::vector<std::int32_t> numbers;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (options_ended || !IsOption(argument)) {
      std::variant<std::int32_t, Command> number = NumberOf(argument);
      if (Command* error = std::get_if<Command>(&number)) return std::move(*error);
      numbers.push_back(std::get<std::int32_t>(number));
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help" || argument == "-h") {
      return Only(Kind::kHelp);
    } else if (argument == "--version" || argument == "-V") {
      return Only(Kind::kVersion);
    } else if (const EncodingOption option = EncodingOptionOf(argument);
               option.form != EncodingOption::Form::kNone) {
      std::string_view name = option.name;
      if (option.form == EncodingOption::Form::kNameFollows) {
        if (i + 1 == arguments.size()) {
          return UsageError("the option --encoding needs a value: shift_jis or utf-8");
        }
        name = arguments[++i];
      }
      const std::optional<OutputEncoding> named = EncodingNamed(name);
      if (!named) return UsageError("unknown encoding " + Quoted(name) + ": shift_jis or utf-8");
      encoding = *named;
    } else {
      return UsageError("unknown option " + Quoted(argument));
    }
  }
  return PairUp(numbers, encoding);
}

}  // namespace powersum
