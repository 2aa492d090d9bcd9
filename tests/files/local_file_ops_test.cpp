/*
 * Checks the exact JSON text, key order included, returned by the File_* entry points that wrap
 * the file operations, and the handle-based read and write streams. A handle comes from
 * File_read_open or File_write_open, is passed by id to the chunk calls, and is ended with the
 * matching close call. Chunk payloads travel as base64 in both directions.
 */
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "files/local_file_ops.h"
#include "test_util.h"

namespace velkor {
namespace {

using nlohmann::json;
using testing::randomData;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

// Handle ids are expected to be exactly 16 lower-case hex digits.
bool isHandleId(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{16}")); }

TEST(LocalFileOps, AnswerShapes) {
    TempDir t;
    writeBytes(t / "a.txt", "abc");

    // For mkdir and rename, "ok" is the string "true", while delete and the close calls use the
    // boolean true.
    EXPECT_EQ(File_mkdir(t / "x/y"), R"({"ok":"true","path":")" + (t / "x/y") + R"("})");
    EXPECT_EQ(File_mkdir("::drives"), R"({"error":"invalid path"})");
    EXPECT_EQ(File_rename(t / "a.txt", "b.txt"), R"({"ok":"true","path":")" + (t / "b.txt") + R"("})");
    EXPECT_EQ(File_rename("", "b.txt"), R"({"error":"empty path"})");
    EXPECT_EQ(File_delete(t / "x"), R"({"ok":true})");
    EXPECT_EQ(File_delete(""), R"({"error":"empty path"})");
    // Closing an unknown handle id is not an error.
    EXPECT_EQ(File_read_close("unknown"), R"({"ok":true})");
    EXPECT_EQ(File_write_close("unknown", true), R"({"ok":true})");

    // The two result records keep their own key order.
    std::string list = File_list(t.path());
    // rfind(..., 0) == 0 is a starts-with test, so only the leading keys and the first entry's
    // name are pinned. After the rename and the delete above, "b.txt" is the only entry left.
    EXPECT_EQ(list.rfind(R"({"path":")" + t.path() + R"(","entries":[{"name":"b.txt","path":")", 0), 0u) << list;
    TempDir empty;
    EXPECT_EQ(File_list(empty.path()), R"({"path":")" + empty.path() + R"(","entries":[]})");
    // A failed listing still carries the path and an empty entries array, with the error appended
    // last.
    EXPECT_EQ(File_list(t / "none"),
              R"({"path":")" + (t / "none") + R"(","entries":[],"error":"open )" + (t / "none") + R"(: no such file or directory"})");
    json drives = json::parse(File_list("::drives"));
    EXPECT_EQ(drives["path"], "::drives");
    EXPECT_EQ(drives["entries"][0]["path"], "/");

    std::string stat = File_stat(t / "b.txt");
    EXPECT_EQ(stat.rfind(R"({"path":")" + (t / "b.txt") + R"(","stat":{"name":"b.txt","path":")", 0), 0u) << stat;
    // A rejected stat answers with an empty path plus the error.
    EXPECT_EQ(File_stat("::drives"), R"({"path":"","error":"invalid argument"})");
}

TEST(LocalFileOps, ReadInChunks) {
    TempDir t;
    const std::string data = randomData(65536, 11);
    writeBytes(t / "f.bin", data);

    // The opened path is normalized, so sub/../f.bin is reported as t/f.bin even though sub does
    // not exist.
    json open = json::parse(File_read_open(t / "sub/../f.bin"));
    std::string id = open["id"];
    EXPECT_TRUE(isHandleId(id)) << id;
    EXPECT_EQ(open, (json{{"id", id}, {"name", "f.bin"}, {"path", t / "f.bin"}, {"size", 65536}}));

    // Size 0 means 64 KiB: the whole file, then an empty answer that says done.
    json first = json::parse(File_read_chunk(" " + id + " ", 0));
    EXPECT_EQ(first["done"], false);
    EXPECT_EQ(first["offset"], 65536);
    EXPECT_EQ(*base64Decode(first["data"].get<std::string>()), data);
    EXPECT_EQ(File_read_chunk(id, 0), R"({"done":true,"id":")" + id + R"(","offset":65536})");
    EXPECT_EQ(File_read_close(id), R"({"ok":true})");
    // After close the handle is gone, and the answer is done with an error and offset 0.
    EXPECT_EQ(File_read_chunk(id, 10), R"({"done":true,"error":"handle not found","id":")" + id + R"(","offset":0})");

    // A short last piece comes with done.
    std::string id2 = json::parse(File_read_open(t / "f.bin"))["id"];
    EXPECT_NE(id2, id);
    // 40000 + 25536 = 65536, so the second, shorter read reaches the end and carries both its data
    // and done true.
    json a = json::parse(File_read_chunk(id2, 40000));
    json b = json::parse(File_read_chunk(id2, 40000));
    EXPECT_EQ(a["done"], false);
    EXPECT_EQ(b["done"], true);
    EXPECT_EQ(b["offset"], 65536);
    EXPECT_EQ(*base64Decode(a["data"].get<std::string>()) + *base64Decode(b["data"].get<std::string>()), data);
    File_read_close(id2);

    ::mkfifo((t / "fifo").c_str(), 0600);
    // Folders and FIFOs are refused before any handle is made. Errors from opening use the form
    // "open <path>: <reason>".
    EXPECT_EQ(File_read_open(t.path()), R"({"error":"path is directory"})");
    EXPECT_EQ(File_read_open(t / "fifo"), R"({"error":"not a file"})");
    EXPECT_EQ(File_read_open(" "), R"({"error":"empty path"})");
    EXPECT_EQ(File_read_open(t / "none"), R"({"error":"open )" + (t / "none") + R"(: no such file or directory"})");
}

TEST(LocalFileOps, WriteInChunksAndCancel) {
    TempDir t;
    // Opening for write creates the missing parent folders new/dir.
    json open = json::parse(File_write_open(t / "new/dir/out.bin"));
    std::string id = open["id"];
    EXPECT_TRUE(isHandleId(id));
    EXPECT_EQ(open, (json{{"id", id}, {"path", t / "new/dir/out.bin"}}));
    // bytes counts the decoded bytes written: "hello " is 6.
    EXPECT_EQ(File_write_chunk(id, base64Encode("hello ")), R"({"bytes":6,"id":")" + id + R"("})");
    EXPECT_EQ(File_write_chunk(id, ""), R"({"bytes":0,"id":")" + id + R"("})");
    EXPECT_EQ(File_write_chunk(id, base64Encode("world")), R"({"bytes":5,"id":")" + id + R"("})");
    EXPECT_EQ(File_write_close(id, false), R"({"ok":true})");
    EXPECT_EQ(readBytes(t / "new/dir/out.bin"), "hello world");

    std::string id2 = json::parse(File_write_open(t / "new/dir/out.bin"))["id"];
    EXPECT_EQ(readBytes(t / "new/dir/out.bin"), "") << "opening truncates";
    File_write_chunk(id2, base64Encode("partial"));
    // Closing with the cancel flag set to true removes the partly written file.
    EXPECT_EQ(File_write_close(id2, true), R"({"ok":true})");
    EXPECT_FALSE(std::filesystem::exists(t / "new/dir/out.bin"));

    // For an unknown id, base64 decoding runs before the handle lookup. Empty data succeeds with 0
    // bytes, invalid base64 reports the decode error, and only valid data reaches "handle not
    // found".
    EXPECT_EQ(File_write_chunk("nobody", ""), R"({"bytes":0,"id":"nobody"})");
    EXPECT_EQ(File_write_chunk("nobody", "!!!!"), R"({"bytes":0,"error":"illegal base64 data at input byte 0","id":"nobody"})");
    EXPECT_EQ(File_write_chunk("nobody", "YWJj"), R"({"bytes":0,"error":"handle not found","id":"nobody"})");
    EXPECT_EQ(File_write_open(""), R"({"error":"empty path"})");
    writeBytes(t / "plain", "x");
    // A file in the parent chain fails during folder creation, while a folder as the target fails
    // at open.
    EXPECT_EQ(File_write_open(t / "plain/f"), R"({"error":"mkdir )" + (t / "plain") + R"(: not a directory"})");
    EXPECT_EQ(File_write_open(t / "new"), R"({"error":"open )" + (t / "new") + R"(: is a directory"})");
}

}  // namespace
}  // namespace velkor
