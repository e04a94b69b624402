// Every example of the README and the manual page that shows a command
// ("$ powersum ...") is run, and what it shows (the lines the program
// writes, its exit status after "$ echo $?") is held against what the
// program really writes. The examples are read from the documents
// themselves; the table below says how each is checked, so that an
// example added to a document without a row here fails until it has one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

namespace powersum {
namespace {

enum class Check {
  kWhole,      // the lines shown are every line written (standard output and error)
  kBeginning,  // the lines shown are the first lines written
  kNotRun,     // an example that needs what a test cannot give it
};

struct Row {
  std::string command;  // as the documents show it, the program named "powersum"
  Check check;
  const char* why_not_run = "";
};

const Row kRows[] = {
    {"powersum", Check::kNotRun, "a session typed at a terminal"},
    {"powersum 2 10", Check::kWhole},
    {"powersum --help", Check::kBeginning},
    {"powersum --version", Check::kWhole},
    {"printf '2\\r\\n10\\r\\n0\\r\\n' | powersum --encoding=utf-8 > session.txt", Check::kWhole},
    {"printf '2\\r\\n10\\r\\n0\\r\\n' | (ulimit -v 6800; powersum --encoding=utf-8)",
     Check::kNotRun,
     "the limit at which memory runs short depends on the system and the build "
     "(memory_limit_test finds it)"},
    {"powersum 2 10 3 100 10 2147483647", Check::kWhole},
    {"powersum 2 99999999999", Check::kWhole},
    {"powersum 2 000000000000000000000000000000123", Check::kWhole},
    {"powersum 2 \"it's\"", Check::kWhole},
    {"powersum 2 10 > /dev/full", Check::kWhole},
    {"powersum 1 10 2 10 3 10 | head -1", Check::kWhole},
    {"powersum 2 10 10 2147483647", Check::kWhole},
    {"powersum '$FF' 2", Check::kWhole},
    {"powersum 2 -5", Check::kWhole},
    {"powersum 100 2147483647", Check::kWhole},
    {"sed 's/$/\\r/' answers.txt | powersum > results.txt", Check::kWhole},
    {"printf '2\\r\\n10\\r\\n0\\r\\n' | powersum | iconv -f cp932 -t utf-8", Check::kWhole},
};

struct Example {
  std::string where;
  std::string command;
  std::vector<std::string> shown;
  std::optional<int> status;  // shown by a following "$ echo $?"
};

std::string Trimmed(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Trimmed(line));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void AddLine(std::vector<Example>& examples, const std::string& where, const std::string& line,
             bool& in_example) {
  if (line == "$" || line.starts_with("$ ")) {
    const std::string command = line.size() > 2 ? line.substr(2) : "";
    in_example = !command.empty();
    if (command == "echo $?") {
      in_example = false;
      examples.back().status = -1;  // its value is the next line
      return;
    }
    if (in_example) examples.push_back({where, command, {}, std::nullopt});
    return;
  }
  if (!examples.empty() && examples.back().status == -1) {
    examples.back().status = std::stoi(line);
    return;
  }
  if (in_example) examples.back().shown.push_back(Trimmed(line));
}

void EndBlock(std::vector<Example>& examples, bool& in_example) {
  in_example = false;
  if (examples.empty()) return;
  std::vector<std::string>& shown = examples.back().shown;
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
}

// The README's examples: lines of its indented code blocks.
std::vector<Example> ReadmeExamples(const std::string& text) {
  std::vector<Example> examples;
  bool in_example = false;
  std::size_t indent = std::string::npos;
  for (const std::string& line : Lines(text)) {
    const std::size_t own = line.find_first_not_of(' ');
    if (own == std::string::npos) {
      if (in_example) examples.back().shown.push_back("");
      continue;
    }
    if (own < indent || own < 4) {
      EndBlock(examples, in_example);
      indent = std::string::npos;
    }
    if (own >= 4 && line[own] == '$' && (indent == std::string::npos || own == indent)) {
      indent = own;
    }
    if (indent == std::string::npos) continue;
    std::string command = line.substr(indent);
    // The quick start runs the program where it was built.
    for (std::size_t at; (at = command.find("./build/release/powersum")) != std::string::npos;) {
      command.replace(at, 24, "powersum");
    }
    AddLine(examples, "README.md", command, in_example);
  }
  EndBlock(examples, in_example);
  return examples;
}

// A line of the manual page as it reads: its escapes undone.
std::string Unescaped(const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      text += line[i];
      continue;
    }
    const char next = line[++i];
    if (next == '-' || next == 'e') {
      text += next == '-' ? '-' : '\\';
    } else if (next == '(' && i + 2 < line.size()) {
      const std::string name = line.substr(i + 1, 2);
      text += name == "aq" ? "'" : name == "dq" ? "\"" : "?";
      i += 2;
    } else if (next == '[' && line.compare(i + 1, 1, "u") == 0) {
      const std::size_t end = line.find(']', i);
      const unsigned long code = std::stoul(line.substr(i + 2, end - i - 2), nullptr, 16);
      // UTF-8 of a code point of the Basic Multilingual Plane.
      if (code < 0x80) {
        text += static_cast<char>(code);
      } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
      }
      i = end;
    } else {
      text += next;
    }
  }
  return text;
}

// The manual page's examples: lines between .nf and .fi.
std::vector<Example> ManualExamples(const std::string& text) {
  std::vector<Example> examples;
  bool in_block = false;
  bool in_example = false;
  for (const std::string& line : Lines(text)) {
    if (line == ".nf") {
      in_block = true;
    } else if (line == ".fi") {
      in_block = false;
      EndBlock(examples, in_example);
    } else if (in_block) {
      AddLine(examples, "powersum.1", Unescaped(line), in_example);
    }
  }
  return examples;
}

// Examples in the documents' running text: the words the document shows
// (which must stand in it, so that neither can change alone), the command
// that gives them, and what it writes (standard output and error) and its
// status.
struct InlineExample {
  const char* document;
  std::string shown;
  std::string command;
  std::string written;  // what the command writes contains this
  int status;
};

const InlineExample kInlineExamples[] = {
    {"README.md", "`powersum 2 1000000` prints `333333833333127552`", "powersum 2 1000000",
     "333333833333127552\n", 0},
    {"powersum.1", "m = 2, n = 1000000 prints\n.B 333333833333127552", "powersum 2 1000000",
     "333333833333127552\n", 0},
    {"README.md", "`powersum 2 -5` prints `0`", "powersum 2 -5", "0\n", 0},
    {"README.md", "`powersum -1 5` is an exponent below 1", "powersum -1 5",
     "the exponent -1 is below 1", 2},
    {"README.md", "the result is \"Σｋ^2（ｋ＝１～0）＝ 0\"",
     "printf '2\\n10\\n0\\n' | powersum 2>/dev/null | iconv -f cp932 -t utf-8",
     "Σｋ^2（ｋ＝１～0）＝ 0\r\n", 0},
    {"README.md", "so that result line ends in `＝  4.1E+0101`",
     "printf '10\\r\\n2147483647\\r\\n0\\r\\n' | powersum | iconv -f cp932 -t utf-8",
     "＝  4.1E+0101\r\n", 0},
    {"powersum.1", ".RB ( \"powersum 1 10 2 10 | head \\-1\" )", "powersum 1 10 2 10 | head -1",
     "55\n", 0},
};

class DocExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("powersum-doc-examples-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_ / "bin");
    // The program as the examples name it, first on the search path.
    std::filesystem::create_symlink(testing::PowersumPath(), directory_ / "bin" / "powersum");
    std::ofstream(directory_ / "answers.txt") << "2\n10\n0\n";
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // What the command writes on standard output and standard error, in
  // order, and its exit status.
  std::pair<std::string, int> Run(const std::string& command) {
    const std::string script = "cd '" + directory_.string() + "' && PATH='" +
                               (directory_ / "bin").string() + ":/usr/bin:/bin' LANG=C.UTF-8; " +
                               "export PATH LANG; " + command;
    const std::string written = (directory_ / "written").string();
    const std::string shell =
        "/bin/sh -c \"$POWERSUM_DOC_EXAMPLE\" </dev/null >'" + written + "' 2>&1";
    setenv("POWERSUM_DOC_EXAMPLE", script.c_str(), 1);
    const int status = std::system(shell.c_str());
    unsetenv("POWERSUM_DOC_EXAMPLE");
    return {testing::ReadFileBytes(written), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  std::filesystem::path directory_;
};

TEST_F(DocExamples, EveryExampleShowsWhatTheProgramWrites) {
  if (testing::UnderEmulator()) GTEST_SKIP() << "the examples run the program by its name";
  std::vector<Example> examples =
      ReadmeExamples(testing::ReadFileBytes(POWERSUM_SOURCE_DIR "/README.md"));
  const std::vector<Example> manual =
      ManualExamples(testing::ReadFileBytes(POWERSUM_SOURCE_DIR "/powersum.1"));
  examples.insert(examples.end(), manual.begin(), manual.end());
  ASSERT_GE(examples.size(), std::size(kRows) / 2);

  std::map<std::string, int> used;
  for (const Example& example : examples) {
    SCOPED_TRACE(example.where + ": $ " + example.command);
    const Row* row = nullptr;
    for (const Row& candidate : kRows) {
      if (candidate.command == example.command) row = &candidate;
    }
    ASSERT_NE(row, nullptr) << "an example without a row in this test's table";
    ++used[row->command];
    if (row->check == Check::kNotRun) continue;
    const auto [written, status] = Run(example.command);
    std::vector<std::string> lines = Lines(written);
    if (row->check == Check::kBeginning && lines.size() > example.shown.size()) {
      lines.resize(example.shown.size());
    }
    EXPECT_EQ(lines, example.shown);
    if (example.status) {
      EXPECT_EQ(status, *example.status);
    }
  }
  for (const Row& row : kRows) {
    EXPECT_GT(used[row.command], 0) << "no document shows: $ " << row.command;
  }
}

TEST_F(DocExamples, EveryExampleInTheRunningTextIsWhatTheProgramWrites) {
  if (testing::UnderEmulator()) GTEST_SKIP() << "the examples run the program by its name";
  for (const InlineExample& example : kInlineExamples) {
    SCOPED_TRACE(std::string(example.document) + ": " + example.shown);
    const std::string document =
        testing::ReadFileBytes(std::string(POWERSUM_SOURCE_DIR "/") + example.document);
    EXPECT_NE(document.find(example.shown), std::string::npos) << "not in the document";
    const auto [written, status] = Run(example.command);
    EXPECT_NE(written.find(example.written), std::string::npos) << written;
    EXPECT_EQ(status, example.status);
  }
}

}  // namespace
}  // namespace powersum
