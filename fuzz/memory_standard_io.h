// Standard input and output in memory, for driving the whole dialogue from
// a fuzzer: the input is handed out in chunks of a chosen plan, one read
// and one write can be made to fail, and every write is kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/standard_io.h"

namespace powersum::fuzz {

// How the input is cut into the pieces that single reads deliver.
enum class ReadPlan {
  kWhole,      // as much as the reader asks for
  kByteWise,   // one byte per read
  kScattered,  // pseudo-random sizes from 1 to what is asked for
  kTypedLines  // up to and including each LF, as a console hands over lines
};

struct MemoryIoSettings {
  platform::OutputKind output_kind = platform::OutputKind::kFileOrPipe;
  ReadPlan read_plan = ReadPlan::kWhole;
  std::uint32_t seed = 1;  // for kScattered
  // Read call number `failing_read` fails with `read_error` (0: none).
  int read_error = 0;
  std::size_t failing_read = 0;
  // Write call number `failing_write` fails with `write_error` (0: none).
  int write_error = 0;
  std::size_t failing_write = 0;
};

class MemoryStandardIo final : public platform::StandardIo {
 public:
  struct WriteCall {
    std::string bytes;
    int error = 0;
  };

  MemoryStandardIo(std::string_view input, const MemoryIoSettings& settings)
      : input_(input), settings_(settings), random_(settings.seed | 1u) {}

  bool OpenInput() override { return true; }
  platform::OutputKind OpenOutput() override { return settings_.output_kind; }

  platform::ReadResult Read(std::uint8_t* buffer, std::size_t capacity) override {
    const std::size_t call = reads_++;
    if (settings_.read_error != 0 && call == settings_.failing_read) {
      read_failed_ = true;
      return {0, settings_.read_error};
    }
    const std::size_t count = std::min(NextPiece(capacity), input_.size() - position_);
    std::memcpy(buffer, input_.data() + position_, count);
    position_ += count;
    return {count, 0};
  }

  int Write(const std::uint8_t* bytes, std::size_t size) override {
    const std::size_t call = writes_.size();
    const int error =
        settings_.write_error != 0 && call == settings_.failing_write ? settings_.write_error : 0;
    writes_.push_back({std::string(reinterpret_cast<const char*>(bytes), size), error});
    return error;
  }

  bool ReadFailed() const { return read_failed_; }
  bool WriteFailed() const {
    return settings_.write_error != 0 && settings_.failing_write < writes_.size();
  }
  const std::vector<WriteCall>& Writes() const { return writes_; }

  // What the successful writes delivered.
  std::string Written() const {
    std::string written;
    for (const WriteCall& call : writes_) {
      if (call.error == 0) written += call.bytes;
    }
    return written;
  }

 private:
  std::size_t NextPiece(std::size_t capacity) {
    switch (settings_.read_plan) {
      case ReadPlan::kWhole:
        return capacity;
      case ReadPlan::kByteWise:
        return 1;
      case ReadPlan::kScattered:
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        return 1 + random_ % capacity;
      case ReadPlan::kTypedLines: {
        const std::size_t line_feed = input_.find('\n', position_);
        const std::size_t line = line_feed == std::string_view::npos ? input_.size() - position_
                                                                     : line_feed + 1 - position_;
        return std::min(capacity, line);
      }
    }
    return capacity;
  }

  std::string_view input_;
  MemoryIoSettings settings_;
  std::uint32_t random_;
  std::size_t position_ = 0;
  std::size_t reads_ = 0;
  bool read_failed_ = false;
  std::vector<WriteCall> writes_;
};

}  // namespace powersum::fuzz
