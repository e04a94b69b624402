/*
 * Plays back a script of reads and failures and logs each call in calls_, from which the query
 * methods rebuild what happened. The open calls and the counted write failures draw on counters
 * through UseFailure, while reads consume a queue from its front. Write applies its injections in
 * a fixed order: fault, signal, error, then mirror file.
 */
#include "tests/support/fake_io.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tests/support/request_end.h"

namespace powersum::testing {

void FakeStandardIo::QueueInput(std::string bytes) { reads_.push_back({std::move(bytes), 0}); }

void FakeStandardIo::QueueReadFailure(int error) { reads_.push_back({"", error}); }

std::size_t FakeStandardIo::CountOf(Call::Kind kind) const {
  return static_cast<std::size_t>(std::count_if(
      calls_.begin(), calls_.end(), [kind](const Call& call) { return call.kind == kind; }));
}

std::vector<std::string> FakeStandardIo::Writes() const {
  std::vector<std::string> writes;
  for (const Call& call : calls_) {
    if (call.kind == Call::Kind::kWrite) writes.push_back(call.bytes);
  }
  return writes;
}

std::string FakeStandardIo::Written() const {
  std::string written;
  for (const Call& call : calls_) {
    if (call.kind == Call::Kind::kWrite && call.error == 0) written += call.bytes;
  }
  return written;
}

bool FakeStandardIo::UseFailure(int& failures) {
  // A positive counter runs down to 0 and a negative one never changes: 2 fails twice and then
  // succeeds, -1 fails for good.
  if (failures == 0) return false;
  if (failures > 0) --failures;
  return true;
}

bool FakeStandardIo::OpenInput() {
  const bool failed = UseFailure(input_open_failures_);
  calls_.push_back({Call::Kind::kOpenInput, 0, "", failed ? 1 : 0});
  return !failed;
}

platform::OutputKind FakeStandardIo::OpenOutput() {
  const bool failed = UseFailure(output_open_failures_);
  calls_.push_back({Call::Kind::kOpenOutput, 0, "", failed ? 1 : 0});
  return failed ? platform::OutputKind::kUnavailable : output_kind_;
}

platform::ReadResult FakeStandardIo::Read(std::uint8_t* buffer, std::size_t capacity) {
  Call call{Call::Kind::kRead, capacity, "", 0};
  platform::ReadResult result;
  if (!reads_.empty()) {
    ReadStep& step = reads_.front();
    if (step.error != 0) {
      result.error = call.error = step.error;
      reads_.pop_front();
    } else {
      // Five queued bytes read with a capacity of 3 arrive as 3 and then 2; the step leaves the
      // queue with its last byte, so no empty read follows. A step queued empty gives one read of
      // 0 bytes.
      result.count = std::min(capacity, step.bytes.size());
      std::memcpy(buffer, step.bytes.data(), result.count);
      call.bytes = step.bytes.substr(0, result.count);
      step.bytes.erase(0, result.count);
      if (step.bytes.empty()) reads_.pop_front();
    }
  }
  calls_.push_back(std::move(call));
  return result;
}

bool FakeStandardIo::Mirror(const std::uint8_t* bytes, std::size_t size) const {
  // Opening and closing the file for each write gets the bytes out of stdio's buffer before the
  // process can end.
  std::FILE* file = std::fopen(mirror_path_.c_str(), "ab");
  if (file == nullptr) return false;
  const bool complete = std::fwrite(bytes, 1, size, file) == size;
  return std::fclose(file) == 0 && complete;
}

int FakeStandardIo::Write(const std::uint8_t* bytes, std::size_t size) {
  if (fault_on_write_) {
    // Far from any mapping (the first page is never mapped), and hidden from
    // the compiler so that it does not reason about the access.
    volatile std::uintptr_t unmapped = 0x10;
    *reinterpret_cast<volatile int*>(unmapped) = 1;
  }
  // The field is cleared before the request, so a further write made while it is handled does not
  // raise the signal again.
  if (const int signal = std::exchange(raise_on_write_, 0); signal != 0) RequestEnd(signal);
  int error = 0;
  // A failure set for this index wins and does not use up one of the counted failures.
  if (auto failure = write_failures_.find(write_calls_); failure != write_failures_.end()) {
    error = failure->second;
  } else if (write_error_ != 0 && UseFailure(write_error_count_)) {
    error = write_error_;
  }
  // Failed writes advance the index too.
  ++write_calls_;
  // Only a write that would succeed is mirrored; if that fails, the write itself reports an error
  // and Written leaves its bytes out.
  if (error == 0 && !mirror_path_.empty() && !Mirror(bytes, size)) error = 5;
  calls_.push_back(
      {Call::Kind::kWrite, 0, std::string(reinterpret_cast<const char*>(bytes), size), error});
  return error;
}

}  // namespace powersum::testing
