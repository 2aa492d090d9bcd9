/*
 * Checks the text form of file-channel messages in three ways. encodeFileMsg must write keys in
 * one fixed order, leave out empty fields and replace invalid UTF-8. decodeFileMsg must accept
 * only a single JSON object whose known fields have the right JSON type and range. The fast flat
 * reader decodeFlatFileMsg is fuzzed against decodeFileMsgWithJsonReader: anything the fast one
 * accepts, the full one must accept with equal fields, as compared by `same`.
 */
#include <random>

#include <gtest/gtest.h>

#include "files/file_msg.h"
#include "files/file_msg_fast.h"

namespace velkor {
namespace {

// Compares the scalar and text fields only; entries and stat take no part, so the fuzz test below
// does not check that the two readers agree on those.
bool same(const FileMsg& a, const FileMsg& b) {
    return a.type == b.type && a.id == b.id && a.reqId == b.reqId && a.path == b.path && a.dir == b.dir && a.name == b.name &&
           a.newName == b.newName && a.size == b.size && a.offset == b.offset && a.chunk == b.chunk && a.error == b.error;
}

TEST(FileMsgJson, KeysInFixedOrderAndEmptyOnesLeftOut) {
    FileMsg m;
    m.type = "list_resp";
    m.reqId = "r";
    m.path = "/x";
    m.entries = {FileEntry{"b", "/x/b", false, 5, "2026-01-02T03:04:05Z"}, FileEntry{"a", "/x/a", true, 0, ""}};
    // Entry b keeps is_dir even though it is false, while entry a drops its zero size and empty
    // mod_time.
    EXPECT_EQ(encodeFileMsg(m),
              R"({"type":"list_resp","req_id":"r","path":"/x","entries":[{"name":"b","path":"/x/b","is_dir":false,"size":5,)"
              R"("mod_time":"2026-01-02T03:04:05Z"},{"name":"a","path":"/x/a","is_dir":true}]})");

    // Every field is set here to pin the complete key order, including the keys of the nested stat
    // object.
    FileMsg all;
    all.type = "t";
    all.id = "i";
    all.reqId = "r";
    all.path = "p";
    all.dir = "d";
    all.name = "n";
    all.newName = "nn";
    all.size = 1;
    all.offset = 2;
    all.chunk = "Yw==";
    all.error = "e";
    all.stat = FileStats{"s", "/s", true, 3, "m", "c", "a", 4, 5};
    const char* allText =
        R"({"type":"t","id":"i","req_id":"r","path":"p","dir":"d","name":"n","new_name":"nn","size":1,"offset":2,)"
        R"("chunk":"Yw==","error":"e","stat":{"name":"s","path":"/s","is_dir":true,"size":3,"mod_time":"m",)"
        R"("created":"c","accessed":"a","file_count":4,"dir_count":5}})";
    EXPECT_EQ(encodeFileMsg(all), allText);
    // chunk is not checked as base64 when encoding; quotes in it get the same string escaping as
    // any other field.
    all.chunk = "not \"base64\"";  // escaped like any other text
    EXPECT_NE(encodeFileMsg(all).find(R"("chunk":"not \"base64\"","error":"e")"), std::string::npos);
    // A default message still writes type, even when it is empty; every other empty field
    // disappears.
    EXPECT_EQ(encodeFileMsg(FileMsg{}), R"({"type":""})");

    FileMsg chunk;
    chunk.type = "transfer_chunk";
    chunk.id = "d";
    chunk.chunk = "QUJD";
    EXPECT_EQ(encodeFileMsg(chunk), R"({"type":"transfer_chunk","id":"d","chunk":"QUJD"})");
    // An invalid UTF-8 byte in a text field is replaced by the UTF-8 encoding of U+FFFD rather
    // than failing the encode.
    chunk.error = "bad \xff byte";
    EXPECT_EQ(encodeFileMsg(chunk), "{\"type\":\"transfer_chunk\",\"id\":\"d\",\"chunk\":\"QUJD\",\"error\":\"bad \xef\xbf\xbd byte\"}");
}

TEST(FileMsgJson, Decoding) {
    struct Case {
        const char* text;
        bool ok;
    };
    // null counts as absent, and unknown keys of any shape are skipped. size must be a plain
    // integer within int64: no string, fraction, exponent or value above INT64_MAX, but negatives
    // pass. The top level must be one object followed only by whitespace, and invalid UTF-8 in a
    // string fails.
    const Case cases[] = {
        {R"({"type":"x","path":null})", true},
        {R"({"type":"x","path":7})", false},
        {R"({"type":"x","size":"7"})", false},
        {R"({"type":"x","size":1.5})", false},
        {R"({"type":"x","size":1e3})", false},
        {R"({"type":"x","size":18446744073709551615})", false},
        {R"({"type":"x","size":9223372036854775807})", true},
        {R"({"type":"x","size":-5})", true},
        {R"({"type":"x","chunk":true})", false},
        {R"({"type":"x","extra":{"a":[1,2]},"entries":[]})", true},
        {R"([1])", false},
        {R"("x")", false},
        {R"({"type":"x"} trailing)", false},
        {"{\"type\":\"\xff\"}", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeFileMsg(c.text).has_value(), c.ok) << c.text;

    auto m = decodeFileMsg(R"( { "type" : "rename", "path":"C:\\a\/b\n", "new_name":"\u00e9t\u00e9", "size" : 9223372036854775807 } )");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->path, "C:\\a/b\n");
    EXPECT_EQ(m->newName, "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(m->size, INT64_MAX);
    // A repeated key is no error, and an earlier value of the wrong type is forgotten once a later
    // valid one replaces it.
    auto dup = decodeFileMsg(R"({"type":"x","size":"big","size":3})");  // the last one counts
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->size, 3);
}

// The fast reader must never disagree with the full one on what it accepts.
TEST(FileMsgJson, FastReaderAgreesWithFullReader) {
    // The seeds cover escapes, null, booleans, numbers, a duplicate key, nested values and an
    // empty object, so mutations reach both the fast path and its refusals.
    const std::string seeds[] = {
        R"({"type":"transfer_chunk","id":"u1","offset":65536,"chunk":"QUJDRA=="})",
        R"({"type":"list","req_id":"7","path":"/home/op/Doc uments"})",
        R"({"type":"rename","req_id":"1","path":"C:\\x\"y","new_name":"a\tb","size":-1})",
        R"( {"type" : "stat" , "path" : null, "x": true, "y": false, "z": 12} )",
        R"({"type":"upload_start","id":"9","dir":"/t","name":"n","size":123,"size":5})",
        R"({"type":"x","entries":[{"a":1}],"stat":{"b":2.5}})",
        R"({})",
    };
    // Mutation bytes: JSON punctuation, digits, the letters of true, false and null, whitespace, a
    // two-byte UTF-8 sequence and a byte that is never valid UTF-8.
    const std::string alphabet = "{}[]\":,\\/ -0123456789.eEtrufalsnu\t\n\xc3\xa9\xff";
    // A fixed seed makes a failing input reproduce on every run.
    std::mt19937 rng(12345);
    int accepted = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string t = seeds[rng() % std::size(seeds)];
        int edits = 1 + int(rng() % 3);
        // One to three random edits per round: replace a byte, insert one, or erase one to three
        // bytes.
        for (int e = 0; e < edits && !t.empty(); ++e) {
            size_t pos = rng() % t.size();
            switch (rng() % 3) {
                case 0: t[pos] = alphabet[rng() % alphabet.size()]; break;
                case 1: t.insert(t.begin() + long(pos), alphabet[rng() % alphabet.size()]); break;
                default: t.erase(pos, 1 + rng() % 3); break;
            }
        }
        // Only one direction is enforced: the fast reader may refuse what the full reader accepts,
        // never the reverse.
        auto fast = decodeFlatFileMsg(t);
        if (!fast) continue;
        ++accepted;
        auto full = decodeFileMsgWithJsonReader(t);
        ASSERT_TRUE(full) << "fast reader accepted what the full reader refuses: " << t;
        ASSERT_TRUE(same(*fast, *full)) << "readers disagree on: " << t;
    }
    // Guards against mutations that almost always break the text, which would let the agreement
    // check pass on nearly nothing.
    EXPECT_GT(accepted, 1000);
    // The unmutated seeds are checked as well; a seed the fast reader refuses is skipped like any
    // other refusal.
    for (const auto& s : seeds) {
        auto full = decodeFileMsgWithJsonReader(s);
        auto fast = decodeFlatFileMsg(s);
        if (fast) {
            ASSERT_TRUE(full) << s;
            EXPECT_TRUE(same(*fast, *full)) << s;
        }
    }
}

}  // namespace
}  // namespace velkor
