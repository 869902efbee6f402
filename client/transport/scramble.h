// Password scrambling: a password becomes upper-case hexadecimal text before it is sent to the
// server. The text is the header "TZ1<pad>0000" and the Blowfish encryption of the password
// padded with '0' to whole blocks, each block re-encrypted until none of its bytes is zero.
#ifndef TZC_TRANSPORT_SCRAMBLE_H_
#define TZC_TRANSPORT_SCRAMBLE_H_

#include <string>
#include <string_view>

// Replaces `text` by its scrambled form, at most capacity - 1 characters (capacity is taken
// between 1 and 255). An empty text or key leaves the text unchanged.
void ScramblePassword(std::string_view key, std::string& text, int capacity = 255);

// The key for one request: the machine name, the constant and the application name, joined and
// lower-cased.
std::string ScrambleKey(std::string_view machineName, std::string_view constant,
                        std::string_view application);

#endif  // TZC_TRANSPORT_SCRAMBLE_H_
