// The control's logic: one request owned at a time, and the command algorithm that reads a
// result of any length through a buffer that grows to fit it.
#include "tzcx_control.h"

#include <algorithm>
#include <climits>
#include <new>

namespace {

// Copies the request's last output; used when a result did not fit the buffer.
constexpr char kLastOutputCommand[] = "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|";

}  // namespace

const TzcxLibrary& TzcxLibrary::Linked() {
  static const TzcxLibrary linked{&TzOpenRequest, &TzCommand, &TzCloseRequest};
  return linked;
}

TzcxControl::TzcxControl(const TzcxLibrary& library) : library_(library) {
  // A buffer that cannot be had now is asked for again by the first long result.
  (void)Reserve(kInitialCapacity - 1);
  request_ = library_.open("");
}

TzcxControl::~TzcxControl() { CloseRequest(); }

bool TzcxControl::OpenRequest(std::string_view connect) {
  // The previous request goes first, also when no new one can be opened.
  CloseRequest();
  if (connect.find('\0') != std::string_view::npos) return false;
  const std::string text(connect);
  request_ = library_.open(text.c_str());
  return request_ != 0;
}

void TzcxControl::CloseRequest() {
  if (request_ == 0) return;
  const TzHandle request = request_;
  request_ = 0;
  library_.close(request);
}

bool TzcxControl::Command(std::string_view command) {
  result_.clear();
  if (request_ == 0) return false;
  // Cutting the text at its NUL would run another command than the one given.
  if (command.find('\0') != std::string_view::npos) return false;
  const std::string text(command);
  if (buffer_) buffer_[0] = '\0';
  int written = 0;
  if (library_.command(request_, text.c_str(), buffer_.get(), capacity_, &written) != 1) {
    return false;
  }
  written = std::max(written, 0);
  if (written >= capacity_) {
    // The text was cut: take the whole of it from the request's last output.
    if (!Reserve(written)) return false;
    buffer_[0] = '\0';
    if (library_.command(request_, kLastOutputCommand, buffer_.get(), capacity_, nullptr) != 1) {
      return false;
    }
  }
  result_.assign(buffer_.get(), static_cast<size_t>(std::min(written, capacity_ - 1)));
  return true;
}

bool TzcxControl::Reserve(int64_t length) {
  if (length < capacity_) return true;
  // The library takes the buffer's size as a signed 32-bit number.
  if (length < 0 || length >= INT_MAX) return false;
  const int size = static_cast<int>(length) + 1;
  std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<size_t>(size)]());
  if (!grown) return false;
  buffer_ = std::move(grown);
  capacity_ = size;
  return true;
}
