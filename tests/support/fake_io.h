// An in-memory StandardIo: scripted input, captured output, every call
// recorded, and failures injected where a test wants them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/standard_io.h"

namespace powersum::testing {

class FakeStandardIo : public platform::StandardIo {
 public:
  // One call as it reached the fake.
  struct Call {
    enum class Kind { kOpenInput, kOpenOutput, kRead, kWrite };
    Kind kind;
    std::size_t capacity = 0;  // Read: the capacity asked for
    std::string bytes;         // Read: what was delivered; Write: what was handed in
    int error = 0;             // what the call reported
  };

  // --- Input: a script of reads; once it is used up, every read is the end
  // of input (0 bytes).

  // One read that delivers `bytes`; more than the capacity comes over
  // several reads, as a long typed line does. Empty bytes: a read of 0 bytes.
  void QueueInput(std::string bytes);
  // One read that fails with `error`.
  void QueueReadFailure(int error);
  // The next `times` OpenInput calls fail (-1: all of them).
  void FailInputOpens(int times) { input_open_failures_ = times; }

  // --- Output.

  // What OpenOutput answers, once its failures are used up.
  void SetOutputKind(platform::OutputKind kind) { output_kind_ = kind; }
  // The next `times` OpenOutput calls answer kUnavailable (-1: all of them).
  void FailOutputOpens(int times) { output_open_failures_ = times; }
  // Write call number `index` (counting from 0) fails with `error`.
  void FailWrite(std::size_t index, int error) { write_failures_[index] = error; }
  // The next `count` write calls fail with `error` (-1: all of them).
  void FailWrites(int error, int count = -1) {
    write_error_ = error;
    write_error_count_ = count;
  }
  // The next write call faults (touches an unmapped address) before it
  // writes anything: a fault inside the output path.
  void FaultOnWrite() { fault_on_write_ = true; }
  // The next write call raises `signal` in the middle of its work (before
  // it delivers its bytes): a signal that lands while the buffer is written.
  void RaiseOnWrite(int signal) { raise_on_write_ = signal; }
  // Every successful write is also appended to the file at `path`, for runs
  // that end their process: the test reads the file back afterwards.
  void MirrorWritesTo(std::string path) { mirror_path_ = std::move(path); }

  // --- What happened.

  const std::vector<Call>& Calls() const { return calls_; }
  std::size_t CountOf(Call::Kind kind) const;
  // The bytes of every Write call, failed ones included, in order.
  std::vector<std::string> Writes() const;
  // The bytes that successful writes delivered.
  std::string Written() const;

  // platform::StandardIo
  bool OpenInput() override;
  platform::OutputKind OpenOutput() override;
  platform::ReadResult Read(std::uint8_t* buffer, std::size_t capacity) override;
  int Write(const std::uint8_t* bytes, std::size_t size) override;

 private:
  struct ReadStep {
    std::string bytes;
    int error = 0;
  };

  static bool UseFailure(int& failures);
  // Appends to the mirror file; false when that fails.
  bool Mirror(const std::uint8_t* bytes, std::size_t size) const;

  std::deque<ReadStep> reads_;
  int input_open_failures_ = 0;
  int output_open_failures_ = 0;
  platform::OutputKind output_kind_ = platform::OutputKind::kFileOrPipe;
  std::map<std::size_t, int> write_failures_;
  int write_error_ = 0;
  int write_error_count_ = 0;
  bool fault_on_write_ = false;
  int raise_on_write_ = 0;
  std::string mirror_path_;
  std::size_t write_calls_ = 0;
  std::vector<Call> calls_;
};

}  // namespace powersum::testing
