#pragma once
// The viewer's local file operations, called by the page through the script bridge. Each takes
// text and answers one JSON text. Read and write handles are process-wide, identified by 16
// lower-case hex digits from the secure random source, and live until they are closed.
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace velkor {

// Largest read of one File_read_chunk call; 0 or less asks for the default of 64 KiB.
inline constexpr int64_t kLocalReadDefaultBytes = 65536;
inline constexpr int64_t kLocalReadMaxBytes = 16 * 1024 * 1024;

std::string File_list(std::string_view path);
// The folder walk of File_stat and the removal of File_delete stop early ("canceled") when
// `stop` fires, so a bridge worker can be ended in bounded time.
std::string File_stat(std::string_view path, std::stop_token stop = {});
std::string File_mkdir(std::string_view path);
std::string File_delete(std::string_view path, std::stop_token stop = {});
std::string File_rename(std::string_view path, std::string_view newName);
std::string File_read_open(std::string_view path);
std::string File_read_chunk(std::string_view id, int64_t maxSize);
std::string File_read_close(std::string_view id);
std::string File_write_open(std::string_view path);
std::string File_write_chunk(std::string_view id, std::string_view base64Data);
std::string File_write_close(std::string_view id, bool cancel);

}  // namespace velkor
