#pragma once
// Faults that cannot be handed on: an exception caught in a C library's callback (GLib,
// GStreamer), or a log sink that threw while reporting something else. The caller goes on; the
// fault is not lost silently.
#include <string_view>

namespace velkor {

// Call inside a catch block. Writes "velkor: <where>: <fault> (dropped)" to standard error,
// where <fault> is what() of a std::exception, the first time `where` reports; later faults at
// the same place are not written again. Never throws.
void reportDroppedFault(std::string_view where) noexcept;

}  // namespace velkor
