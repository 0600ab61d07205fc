// Texts from outside and addresses as log lines show them: a device's answer cut short and
// made printable, an address without its password.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The first `maxBytes` bytes of `text` for a log line. Control characters and bytes that are not
// UTF-8 are written as escapes ("\n", "\x01"), so a device's text never starts a log line of its
// own; a character cut by the limit is left out, and a cut text ends with "...(N bytes)".
std::string LogExcerpt(std::string_view text, size_t maxBytes = 256);

// `text` with the login of every address in it ("rtsp://user:password@host/...") shown as
// "***:***", whatever the scheme.
std::string MaskUrlCredentials(std::string_view text);
