// The address book on the host: damaged files and what cleaning makes of them, the decoder's
// errors, byte limits on UTF-8 boundaries, parent cycles, and the file itself (load, save,
// permissions, a damaged file kept aside, concurrent saves).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/fs.h"
#include "support/temp_dir.h"
#include "viewer/address_book.h"
#include "viewer/address_book_store.h"

using namespace velkor;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The cleaned book of a file's text, as JSON (what Addressbook_load answers).
json cleaned(const std::string& text) {
    auto book = decodeAddressBook(text);
    EXPECT_TRUE(book.ok()) << (book.ok() ? "" : book.error().text());
    if (!book.ok()) return nullptr;
    cleanAddressBook(*book);
    return json::parse(encodeAddressBook(*book));
}

struct CleanCase {
    const char* what;
    std::string file;
    std::string want;  // JSON of the cleaned book
};

}  // namespace

TEST(AddressBookClean, DamagedFiles) {
    const std::string name100 = repeat("n", 100);
    const std::string zh41 = repeat("ж", 41);  // 82 bytes
    const CleanCase cases[] = {
        {"missing lists become empty lists", R"({})", R"({"version":1,"folders":[],"agents":[]})"},
        {"nulls read as empty", R"({"version":null,"folders":null,"agents":[{"id":"1","name":null}]})",
         R"({"version":1,"folders":[],"agents":[{"id":"1"}]})"},
        {"version 0 is read as 1", R"({"version":0})", R"({"version":1,"folders":[],"agents":[]})"},
        {"a negative version becomes 1", R"({"version":-7})", R"({"version":1,"folders":[],"agents":[]})"},
        {"a later version stays", R"({"version":3,"updated_at":"2026-01-02T03:04:05+03:00"})",
         R"({"version":3,"updated_at":"2026-01-02T03:04:05+03:00","folders":[],"agents":[]})"},
        {"the first of two folders with one id wins; an agent in a dropped folder is at top level",
         R"({"folders":[{"id":"f1","name":"Офис"},{"id":"f2","name":" "},{"id":" f1 ","name":"Копия"}],
             "agents":[{"id":"1","folder_id":"f2"},{"id":"2","folder_id":" f1 "}]})",
         R"({"version":1,"folders":[{"id":"f1","name":"Офис"}],"agents":[{"id":"1"},{"id":"2","folder_id":"f1"}]})"},
        {"folders without id or name are dropped, the rest trimmed",
         R"({"folders":[{"name":"без id"},{"id":"x"},{"id":" a ","name":"  A  ","description":"  d  ","parent_id":" "}]})",
         R"({"version":1,"folders":[{"id":"a","name":"A","description":"d"}],"agents":[]})"},
        {"a parent that names no kept folder is cleared; one named later is kept",
         R"({"folders":[{"id":"a","name":"A","parent_id":"b"},{"id":"b","name":"B","parent_id":"gone"}]})",
         R"({"version":1,"folders":[{"id":"a","name":"A","parent_id":"b"},{"id":"b","name":"B"}],"agents":[]})"},
        {"agents without id or repeated are dropped",
         R"({"agents":[{"id":" "},{"id":" 7 ","name":"first"},{"id":"7","name":"second"},{"name":"no id"}]})",
         R"({"version":1,"folders":[],"agents":[{"id":"7","name":"first"}]})"},
        {"an agent name of 100 ASCII characters keeps its first 80", R"({"agents":[{"id":"1","name":")" + name100 + R"("}]})",
         R"({"version":1,"folders":[],"agents":[{"id":"1","name":")" + repeat("n", 80) + R"("}]})"},
        {"a cut never splits a character", R"({"agents":[{"id":"1","name":")" + zh41 + R"("},{"id":"2","name":"a)" + zh41 + R"("}]})",
         R"({"version":1,"folders":[],"agents":[{"id":"1","name":")" + repeat("ж", 40) + R"("},{"id":"2","name":"a)" +
             repeat("ж", 39) + R"("}]})"},
        {"every limit",
         R"({"folders":[{"id":"f","name":")" + repeat("f", 81) + R"(","description":")" + repeat("d", 4001) + R"("}],
             "agents":[{"id":"1","notes":")" + repeat("o", 4001) + R"(","system_os":")" + repeat("s", 201) +
             R"(","system_cpu":")" + repeat("c", 201) + R"(","system_ram":")" + repeat("r", 81) + R"(","system_ip":")" +
             repeat("i", 201) + R"(","system_type":")" + repeat("t", 121) + R"(","shot":" data:)" + repeat("x", 9000) + R"( "}]})",
         R"({"version":1,"folders":[{"id":"f","name":")" + repeat("f", 80) + R"(","description":")" + repeat("d", 4000) + R"("}],
             "agents":[{"id":"1","notes":")" + repeat("o", 4000) + R"(","system_os":")" + repeat("s", 200) +
             R"(","system_cpu":")" + repeat("c", 200) + R"(","system_ram":")" + repeat("r", 80) + R"(","system_ip":")" +
             repeat("i", 200) + R"(","system_type":")" + repeat("t", 120) + R"(","shot":"data:)" + repeat("x", 9000) + R"("}]})"},
        {"a cut that ends in blanks is trimmed again", R"({"agents":[{"id":"1","name":")" + repeat("n", 78) + R"(   tail"}]})",
         R"({"version":1,"folders":[],"agents":[{"id":"1","name":")" + repeat("n", 78) + R"("}]})"},
        {"times and unknown keys: times kept as they are, unknown keys dropped",
         R"({"extra":1,"agents":[{"id":"1","created_at":" t1 ","updated_at":"t2","colour":"red"}]})",
         R"({"version":1,"folders":[],"agents":[{"id":"1","created_at":" t1 ","updated_at":"t2"}]})"},
        {"a folder that is its own parent is at top level",
         R"({"folders":[{"id":"a","name":"A","parent_id":"a"}]})",
         R"({"version":1,"folders":[{"id":"a","name":"A"}],"agents":[]})"},
        {"a cycle of parents is broken at its first folder; folders below it stay below",
         R"({"folders":[{"id":"c","name":"C","parent_id":"b"},{"id":"a","name":"A","parent_id":"b"},
                        {"id":"b","name":"B","parent_id":"a"},{"id":"d","name":"D","parent_id":"c"}]})",
         R"({"version":1,"folders":[{"id":"c","name":"C","parent_id":"b"},{"id":"a","name":"A"},
                        {"id":"b","name":"B","parent_id":"a"},{"id":"d","name":"D","parent_id":"c"}],"agents":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const json got = cleaned(c.file);
        EXPECT_EQ(got, json::parse(c.want));
        // Cleaning what was cleaned changes nothing.
        EXPECT_EQ(cleaned(got.dump()), got);
    }
}

TEST(AddressBookClean, DecodeErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"agents":[)", "parse error"},
        {R"([])", "not a JSON object"},
        {R"("text")", "not a JSON object"},
        {R"({"version":"1"})", "version is not an integer"},
        {R"({"version":1.5})", "version is not an integer"},
        {R"({"folders":{}})", "folders is not a list"},
        {R"({"agents":"x"})", "agents is not a list"},
        {R"({"agents":[1]})", "agents[0] is not an object"},
        {R"({"folders":[{"id":"a","name":2}]})", "folders[0].name is not a text"},
        {R"({"agents":[{"id":"1"},{"id":true}]})", "agents[1].id is not a text"},
        {R"({"updated_at":5})", "book.updated_at is not a text"},
        {"{\"agents\":[{\"id\":\"\xff\"}]}", "parse error"},
    };
    for (auto [text, want] : cases) {
        auto book = decodeAddressBook(text);
        ASSERT_FALSE(book.ok()) << text;
        EXPECT_THAT(book.error().text(), ::testing::StartsWith("decode address book: ")) << text;
        EXPECT_THAT(book.error().text(), ::testing::HasSubstr(want)) << text;
    }
}

TEST(AddressBookClean, CutUtf8) {
    EXPECT_EQ(cutUtf8("abc", 3), "abc");
    EXPECT_EQ(cutUtf8("abc", 2), "ab");
    EXPECT_EQ(cutUtf8("aж", 2), "a");       // ж is 2 bytes
    EXPECT_EQ(cutUtf8("a€", 3), "a");       // € is 3 bytes
    EXPECT_EQ(cutUtf8("a😀", 4), "a");      // 4 bytes
    EXPECT_EQ(cutUtf8("a😀b", 5), "a😀");
    EXPECT_EQ(cutUtf8("😀", 0), "");
}

TEST(AddressBookClean, EncodedKeysInOrderAndEmptyOnesLeftOut) {
    addressBook b;
    b.version = 2;
    b.folders.push_back({"f", "F", "", "", "c", ""});
    b.agents.push_back({"1", "", "f", "", "Debian", "", "", "", "", "", "", "u"});
    EXPECT_EQ(encodeAddressBook(b), R"({
  "version": 2,
  "folders": [
    {
      "id": "f",
      "name": "F",
      "created_at": "c"
    }
  ],
  "agents": [
    {
      "id": "1",
      "folder_id": "f",
      "system_os": "Debian",
      "updated_at": "u"
    }
  ]
})");
}

namespace {

class AddressBookFile : public ::testing::Test {
protected:
    fs::path file() const { return tmp.path() / "cfg" / "addressbook.json"; }
    void put(const std::string& text) {
        fs::create_directories(file().parent_path());
        ASSERT_TRUE(writeFileAtomic(file(), text).ok());
    }
    std::string read() const { return readFile(file()).valueOr("<missing>"); }
    test::TempDir tmp;
};

}  // namespace

TEST_F(AddressBookFile, LoadMissingEmptyAndDamaged) {
    EXPECT_EQ(json::parse(addressBookLoad(file())), json::parse(R"({"version":1,"folders":[],"agents":[]})"));
    EXPECT_FALSE(fs::exists(file())) << "loading writes nothing";

    put(R"({"version":0,"agents":[{"id":" 5 "}]})");
    EXPECT_EQ(json::parse(addressBookLoad(file())), json::parse(R"({"version":1,"folders":[],"agents":[{"id":"5"}]})"));

    put(R"({"agents":[{"id":"5"})");
    auto err = json::parse(addressBookLoad(file()));
    ASSERT_TRUE(err.contains("error"));
    EXPECT_THAT(err["error"].get<std::string>(), ::testing::StartsWith("decode address book: "));

    fs::remove(file());
    fs::create_directories(file());  // a folder where the file should be: a read error
    err = json::parse(addressBookLoad(file()));
    EXPECT_THAT(err["error"].get<std::string>(), ::testing::StartsWith("load address book: "));
}

TEST_F(AddressBookFile, SaveCleansStampsAndWritesPrivately) {
    EXPECT_EQ(addressBookSave(file(), ""), R"({"error":"empty payload"})");
    EXPECT_EQ(addressBookSave(file(), " \n"), R"({"error":"empty payload"})");
    EXPECT_EQ(addressBookSave(file(), "null"), R"({"error":"nil address book"})");
    EXPECT_THAT(addressBookSave(file(), "{oops"), ::testing::HasSubstr("decode address book"));
    EXPECT_FALSE(fs::exists(file())) << "nothing written for a refused save";

    const std::string name100 = repeat("m", 100);
    EXPECT_EQ(addressBookSave(file(), R"({"version":0,"agents":[{"id":"1","name":")" + name100 + R"("},{"id":"1"}]})"),
              R"({"ok":true})");
    json saved = json::parse(read());
    EXPECT_EQ(saved["version"], 1);
    EXPECT_EQ(saved["agents"], json::parse(R"([{"id":"1","name":")" + repeat("m", 80) + R"("}])"));
    // RFC 3339 in the local zone ("Z" when that is UTC).
    EXPECT_THAT(saved["updated_at"].get<std::string>(), ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}([+-][0-9]{2}:[0-9]{2}|Z))"));
    EXPECT_THAT(read(), ::testing::HasSubstr("\n  \"version\": 1,\n"));

    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "a missing folder is made 0755";

    EXPECT_EQ(json::parse(addressBookLoad(file()))["agents"], saved["agents"]);
}

TEST_F(AddressBookFile, DamagedFileIsKeptAsideBeforeASave) {
    put("{\"agents\":[{\"id\":\"precious\"}");
    EXPECT_EQ(addressBookSave(file(), R"({"agents":[{"id":"2"}]})"), R"({"ok":true})");
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file().parent_path())) {
        if (e.path().filename().string().starts_with("addressbook.json.damaged-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]).valueOr(""), "{\"agents\":[{\"id\":\"precious\"}");
    EXPECT_EQ(json::parse(read())["agents"], json::parse(R"([{"id":"2"}])"));

    // A sound file is simply replaced.
    EXPECT_EQ(addressBookSave(file(), R"({"agents":[{"id":"3"}]})"), R"({"ok":true})");
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(file().parent_path())) n += e.path().filename() != "addressbook.json";
    EXPECT_EQ(n, 1u);
}

TEST_F(AddressBookFile, ConcurrentSavesLeaveOneWholeBook) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                std::string id = std::to_string(t * 100 + i);
                EXPECT_EQ(addressBookSave(file(), R"({"agents":[{"id":")" + id + R"(","notes":")" + repeat("x", 3000) + R"("}]})"),
                          R"({"ok":true})");
                auto loaded = json::parse(addressBookLoad(file()));
                EXPECT_FALSE(loaded.contains("error")) << loaded.dump();
            }
        });
    }
    threads.clear();
    auto book = json::parse(read());
    ASSERT_EQ(book["agents"].size(), 1u);
    EXPECT_EQ(book["agents"][0]["notes"].get<std::string>().size(), 3000u);
}
