#include "console/output_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/result_codes.h"

namespace powersum {

bool OutputStream::Open() {
  if (open_) return true;
  const platform::OutputKind kind = io_->OpenOutput();
  if (kind == platform::OutputKind::kUnavailable) return false;
  open_ = true;
  write_out_at_statement_end_ = kind == platform::OutputKind::kCharacterDevice;
  return true;
}

int OutputStream::WriteOut() {
  // Let go however the write leaves, by its return or by an exception.
  const platform::HeldOutput hold;
  const int error = io_->Write(buffer_.data(), fill_);
  fill_ = 0;
  finished_ = 0;
  if (error != 0) platform::NoteHeldOutputFailed();
  return error;
}

void OutputStream::BeginStatement() {
  if (!statement_hold_) statement_hold_.emplace();
}

void OutputStream::EndHeldStatement() { statement_hold_.reset(); }

bool OutputStream::Append(std::string_view bytes) {
  if (bytes.empty()) return true;
  BeginStatement();
  if (!Open()) {
    *pending_ = platform::kOutputCannotOpen;
    return false;
  }
  while (!bytes.empty()) {
    const std::size_t part = std::min(bytes.size(), buffer_.size() - fill_);
    std::memcpy(buffer_.data() + fill_, bytes.data(), part);
    io_->Buffered(buffer_.data() + fill_, part);
    fill_ += part;
    bytes.remove_prefix(part);
    if (fill_ == buffer_.size()) {
      if (const int error = WriteOut(); error != 0) {
        *pending_ = error;
        return false;  // the block is lost, and so is the rest of this text
      }
    }
  }
  return true;
}

bool OutputStream::AppendFileSystemBytes(std::string_view bytes) {
  if (bytes.empty()) return true;
  BeginStatement();
  if (!Open()) {
    *pending_ = platform::kOutputCannotOpen;
    return false;
  }
  // In the buffer they would be converted with the program's texts; a
  // stream that converts gets them on their own, as a terminal does.
  if (!write_out_at_statement_end_ && !io_->ConvertsText()) return Append(bytes);
  if (fill_ > 0) {
    if (const int error = WriteOut(); error != 0) {
      *pending_ = error;
      return false;
    }
  }
  const int error =
      io_->WriteFileSystemBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (error != 0) {
    *pending_ = error;
    platform::NoteHeldOutputFailed();
  }
  return error == 0;
}

void OutputStream::EndStatement() {
  if (!open_) {
    *pending_ = platform::kOutputNotOpen;
  } else {
    if (write_out_at_statement_end_ && fill_ > 0) {
      if (const int error = WriteOut(); error != 0) *pending_ = error;
    }
    finished_ = fill_;
  }
  // A signal that came during the statement ends the run here, with the
  // statement whole.
  EndHeldStatement();
}

int OutputStream::Flush() { return open_ && fill_ > 0 ? WriteOut() : 0; }

int OutputStream::Close() {
  // A statement that an error cut short holds signals no longer.
  EndHeldStatement();
  const int error = Flush();
  if (open_) io_->FinishOutput();
  return error;
}

int OutputStream::WriteOutFromFault() {
  if (!open_ || fill_ == 0) return 0;
  const std::size_t count = fill_;
  fill_ = 0;
  finished_ = 0;
  return io_->WriteFromFault(buffer_.data(), count);
}

int OutputStream::WriteOutFinishedFromSignal() {
  const std::size_t count = finished_.exchange(0);
  if (!open_ || count == 0) return 0;
  return io_->WriteFromFault(buffer_.data(), count);
}

int OutputStream::WriteShownFromFault(std::string_view bytes) {
  if (!open_ || bytes.empty()) return 0;
  return io_->WriteShownFromFault(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size());
}

}  // namespace powersum
