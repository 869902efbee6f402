/*
 * Masks the secrets of the library's socket log before tzcmd copies it. MaskTraceLine stars one
 * line: the value of a secret header, or the value of each secret form field. TzTraceFilter::Feed
 * splits the stream into marker lines and data. After a READ or WRITE marker it passes exactly N
 * bytes to FeedData, which keeps each direction's unfinished line in pending_, so a line that
 * arrives in several reads is masked whole. Flush passes on unfinished lines; unless `all`, it
 * holds back what could still turn out to be a secret.
 */
#include "trace_mask.h"

#include <algorithm>
#include <cctype>

namespace {

// Headers whose value is a secret: credentials, session ids and what proves them.
constexpr std::string_view kSecretHeaders[] = {
    "Authorization:",   "Proxy-Authorization:",       "Tz_Password:",
    "Tz_New_Password:", "Tz_New_Password_Confirm:",   "Tz_Session_Id:",
    "Tz_Control:",      "Tz_authenticate_data_hash:", "Cookie:",
    "Set-Cookie:"};
// Form fields of the XML entry points whose value is a secret.
constexpr std::string_view kSecretFields[] = {
    "TZ_PASSWORD=", "TZ_NEW_PASSWORD=", "TZ_NEW_PASSWORD_CONFIRM=", "TZ_SESSION_ID="};

// The cast to unsigned char keeps toupper defined for bytes above 127.
bool EqualNoCase(char a, char b) {
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), EqualNoCase);
}

// `from` must not exceed text.size().
size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
  const auto found = std::search(text.begin() + static_cast<long>(from), text.end(), what.begin(),
                                 what.end(), EqualNoCase);
  return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

void Mask(std::string& text, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) text[i] = '*';
}

// "->***WRITE Numbytes = N" or "->***READ Numbytes = N": true with the direction and N.
bool ParseDataMarker(std::string_view marker, int* direction, size_t* count) {
  constexpr std::string_view kWrite = "->***WRITE Numbytes = ";
  constexpr std::string_view kRead = "->***READ Numbytes = ";
  std::string_view digits;
  if (marker.starts_with(kWrite)) {
    *direction = 0;
    digits = marker.substr(kWrite.size());
  } else if (marker.starts_with(kRead)) {
    *direction = 1;
    digits = marker.substr(kRead.size());
  } else {
    return false;
  }
  // At most nine digits keeps the count below 10^9, so stoul cannot overflow or throw; "->***READ
  // Numbytes = 120" gives direction 1 and count 120.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != digits.npos) {
    return false;
  }
  *count = std::stoul(std::string(digits));
  return true;
}

}  // namespace

std::string MaskTraceLine(std::string_view line) {
  std::string out(line);
  for (std::string_view header : kSecretHeaders) {
    // The first header that starts the line masks the rest of it and returns, so form fields are
    // not looked for on a header line.
    if (!StartsWithNoCase(out, header)) continue;
    size_t at = header.size();
    while (at < out.size() && out[at] == ' ') ++at;
    // For "Authorization: Basic abc", `at` points at "Basic" and moves past the next blank, so
    // only "abc" is starred; with no blank, the whole value is masked.
    if (header.find("Authorization") != std::string_view::npos) {
      const size_t blank = out.find(' ', at);
      if (blank != std::string::npos) at = blank + 1;  // the scheme is not a secret
    }
    Mask(out, at, out.size());
    return out;
  }
  for (std::string_view field : kSecretFields) {
    for (size_t hit = FindNoCase(out, field, 0); hit != std::string_view::npos;
         hit = FindNoCase(out, field, hit + 1)) {
      // A field counts only at the line's start or after '&', '?' or a blank, and its value ends
      // at '&', a blank or '\r'.
      if (hit > 0 && out[hit - 1] != '&' && out[hit - 1] != '?' && out[hit - 1] != ' ') continue;
      const size_t from = hit + field.size();
      size_t to = from;
      while (to < out.size() && out[to] != '&' && out[to] != ' ' && out[to] != '\r') ++to;
      Mask(out, from, to);
    }
  }
  return out;
}

std::string TzTraceFilter::Feed(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    // The data a marker announces may span several Feed calls; data_left_ counts down what remains
    // of it.
    if (data_left_ > 0) {
      const size_t take = std::min(data_left_, bytes.size());
      out += FeedData(direction_, bytes.substr(0, take));
      bytes.remove_prefix(take);
      data_left_ -= take;
      continue;
    }
    const char c = bytes.front();
    bytes.remove_prefix(1);
    if (c != '\n') {
      marker_ += c;
      if (marker_.size() >= kTraceLineLimit) out += FlushLine(marker_, true);
      continue;
    }
    // A line end closes the marker being read (or starts the next one).
    if (marker_.empty()) continue;
    int direction = 0;
    size_t count = 0;
    // Only READ and WRITE markers announce data; any other marker, such as an error, is only
    // printed.
    if (ParseDataMarker(marker_, &direction, &count)) {
      direction_ = direction;
      data_left_ = count;
    }
    out += "\n" + MaskTraceLine(marker_) + "\n";
    marker_.clear();
  }
  return out;
}

std::string TzTraceFilter::FeedData(int direction, std::string_view bytes) {
  std::string out;
  std::string& line = pending_[direction];
  for (char c : bytes) {
    if (c == '\n') {
      // The '\r' is taken off before masking, so a header's mask does not star it, and it is put
      // back in the line end.
      const bool carriage = !line.empty() && line.back() == '\r';
      if (carriage) line.pop_back();
      out += MaskTraceLine(line);
      out += carriage ? "\r\n" : "\n";
      line.clear();
    } else {
      line += c;
      if (line.size() >= kTraceLineLimit) out += FlushLine(line, true);
    }
  }
  return out;
}

std::string TzTraceFilter::FlushLine(std::string& line, bool all) {
  if (all) {
    std::string out = MaskTraceLine(line);
    line.clear();
    return out;
  }
  // A line that is or may become a secret header waits for its end.
  for (std::string_view header : kSecretHeaders) {
    // A line shorter than a header is compared with that header's start, so "Cook" waits because
    // it may become "Cookie:"; an empty line waits too.
    if (StartsWithNoCase(line, header.substr(0, std::min(line.size(), header.size())))) {
      return std::string();
    }
  }
  // So does the field that may have begun at the last separator.
  const size_t last = line.find_last_of("&? ");
  // The separator stays in the line. For "a=1&TZ_PASS", "a=1" is passed on and "&TZ_PASS" waits
  // for the rest of the field.
  const size_t keep = last == std::string::npos ? 0 : last;
  std::string out = MaskTraceLine(std::string_view(line).substr(0, keep));
  line.erase(0, keep);
  return out;
}

std::string TzTraceFilter::Flush(bool all) {
  // Sent data first, then received.
  std::string out = FlushLine(pending_[0], all);
  out += FlushLine(pending_[1], all);
  // A marker is shown whole: its end says how much data follows.
  if (all && !marker_.empty()) out += "\n" + FlushLine(marker_, true);
  return out;
}
