#pragma once
// A fast reader for the common shape of "file" channel messages: one flat JSON object whose
// values are plain ASCII strings without \u escapes, integers, booleans or null, no key twice.
// It answers a message only when it is sure to agree with the full JSON reader; anything else
// (nested values, fractions, non-ASCII or \u escapes, duplicate keys, wrong types, bad syntax)
// answers nothing, and the caller uses the full reader.
#include <optional>
#include <string_view>

#include "files/file_msg.h"

namespace velkor {

std::optional<FileMsg> decodeFlatFileMsg(std::string_view text);
// The full reader alone (decodeFileMsg tries the fast one first).
std::optional<FileMsg> decodeFileMsgWithJsonReader(std::string_view text);

}  // namespace velkor
