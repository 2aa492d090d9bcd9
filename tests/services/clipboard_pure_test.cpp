// Content hash, JSON texts, write checks and the X text forms of clipboard content.
#include <gtest/gtest.h>

#include "fake_clipboard.h"
#include "platform/linux/xclipboard/clip_formats.h"
#include "services/clipboard_state.h"
#include "services/clipboard_write.h"

namespace velkor {
namespace {

TEST(ClipboardHash, Vectors) {
    struct Case {
        std::string kind, text;
        std::vector<std::string> files;
        uint64_t want;
    } cases[] = {
        {"", "", {}, 0xcbf29ce484222325ULL},                               // offset basis
        {"", "a", {}, 0xaf63dc4c8601ec8cULL},                              // FNV-1a("a")
        {"text", "abc", {}, 0xaf34d3c584abfa3aULL},                        // t e x t a b c
        {"text", "  ", {}, 0x9298c524f1b672aeULL},                         // blanks are not trimmed
        {"text", "привет", {}, 0x3c79fde7ec352a08ULL},                     // UTF-8 bytes
        {"files", "", {"/a", "  ", " /b c\t"}, 0x51489c5f146f4db0ULL},     // trimmed, blanks skipped
        {"files", "ignored", {}, 0x69f800801812a5f0ULL},                   // the text does not count
    };
    for (const auto& c : cases) EXPECT_EQ(clipboardHash(c.kind, c.text, c.files), c.want) << c.kind << c.text;
}

TEST(ClipboardJSON, StateOmitsEmptyKeysButSeq) {
    clipboardState s;
    EXPECT_EQ(clipboardStateJSON(s), R"({"seq":0})");
    s.Seq = 4294967295u;
    s.Kind = "files";
    s.Files = {"/a", "/b"};
    EXPECT_EQ(clipboardStateJSON(s), R"({"seq":4294967295,"kind":"files","files":["/a","/b"]})");
    clipboardState t;
    t.Seq = 7;
    t.Kind = "text";
    t.Text = "x\"y";
    t.Error = "busy";
    EXPECT_EQ(clipboardStateJSON(t), R"({"seq":7,"kind":"text","text":"x\"y","error":"busy"})");
}

TEST(ClipboardJSON, ClipMessage) {
    EXPECT_EQ(clipMsgJSON("text", " ", {}), R"({"t":"clip","kind":"text","text":" "})");
    EXPECT_EQ(clipMsgJSON("files", "", {"/tmp/a b"}), R"({"t":"clip","kind":"files","files":["/tmp/a b"]})");
    // Bytes that are not UTF-8 (a foreign owner's) are replaced instead of failing the message.
    EXPECT_EQ(clipMsgJSON("text", "a\xff", {}), "{\"t\":\"clip\",\"kind\":\"text\",\"text\":\"a\xEF\xBF\xBD\"}");
}

TEST(ClipboardWrite, FileListChecks) {
    testing::FakeClipboard cb;
    auto st = setClipboardFiles(cb, {});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "empty file list");
    EXPECT_EQ(cb.clears, 0);

    cb.copyText("before");
    st = setClipboardFiles(cb, {"", "  ", std::string("/a\0b", 4)});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "no valid paths");
    EXPECT_EQ(cb.snapshot().Kind, "");  // emptied

    ASSERT_TRUE(setClipboardFiles(cb, {" /x ", "", "/y"}).ok());
    EXPECT_EQ(cb.snapshot().Files, (std::vector<std::string>{" /x ", "/y"}));  // kept untrimmed
}

TEST(ClipboardWrite, TextChecks) {
    testing::FakeClipboard cb;
    ASSERT_TRUE(copyToClipboard(cb, "   ").ok());
    EXPECT_EQ(cb.snapshot().Text, "   ");
    auto st = copyToClipboard(cb, std::string("a\0b", 3));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(cb.snapshot().Kind, "");  // emptied
    uint32_t before = cb.sequence();
    ASSERT_TRUE(copyToClipboard(cb, "").ok());
    EXPECT_GT(cb.sequence(), before);
}

TEST(ClipFormats, UriListRoundTrip) {
    std::vector<std::string> paths = {"/tmp/a b", "/home/u/привет.txt", "/x%y#z?", "/plain"};
    std::string list = x11::encodeUriList(paths);
    EXPECT_EQ(list.substr(0, 20), "file:///tmp/a%20b\r\nf");
    EXPECT_EQ(x11::decodeUriList(list), paths);
    std::string gnome = x11::encodeGnomeCopiedFiles(paths);
    EXPECT_EQ(gnome.substr(0, 23), "copy\nfile:///tmp/a%20b\n");
    EXPECT_EQ(x11::decodeGnomeCopiedFiles(gnome), paths);
}

TEST(ClipFormats, UriListDecodingSkipsForeignEntries) {
    std::string list =
        "# comment\r\n"
        "file:///ok\r\n"
        "http://example.invalid/x\r\n"
        "file://otherhost/x\r\n"
        "file://localhost/local\n"
        "file:/short\n"
        "file:///zero%00byte\r\n"
        "\r\n"
        "  file:///spaced%20name  \r\n";
    EXPECT_EQ(x11::decodeUriList(list),
              (std::vector<std::string>{"/ok", "/local", "/short", "/spaced name"}));
    EXPECT_EQ(x11::decodeGnomeCopiedFiles("cut\nfile:///a\nfile:///b"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(x11::decodeGnomeCopiedFiles("copy").empty());
}

TEST(ClipFormats, Latin1) {
    EXPECT_EQ(x11::latin1ToUtf8("caf\xe9"), "café");
    EXPECT_EQ(x11::utf8ToLatin1("café €"), "caf\xe9 ?");
    EXPECT_EQ(x11::utf8ToLatin1("a\xff" "b"), "a?b");
    EXPECT_EQ(x11::utf8ToLatin1("\xc3"), "?");  // cut short
}

}  // namespace
}  // namespace velkor
