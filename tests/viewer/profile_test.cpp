// The operator profile on the host: the avatar file and its data URL, Profile_load,
// Profile_save and Profile_avatar_save with a private configuration folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/fs.h"
#include "system/config.h"
#include "system/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "viewer/profile.h"

using namespace velkor;
namespace fs = std::filesystem;

namespace {

// Tests the operator profile helpers on a temporary home: avatar file lookup and MIME choice, the
// base64 data URL made from an avatar file, the answers of profileSave and profileAvatarSave, and
// what profileLoad and loadLocalProfileInfo return. SetUp isolates the user folders before reading
// configDir, so each test's configuration and avatar files live under tmp. put writes one named
// file into that folder. Tests that break the folder change APPDATA through the same ScopedEnv
// that the fixture holds for the whole test.
class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before configDir on the next line, so the folder it returns is resolved inside the
        // temporary directory.
        velkor::testing::isolateUserFolders(env, tmp.path());
        dir = configDir();
    }
    // ASSERT_TRUE in a void helper returns only from put, not from the calling test, so later
    // expectations still run after a failed write.
    void put(const std::string& name, const std::string& bytes) { ASSERT_TRUE(writeFileAtomic(dir / name, bytes).ok()); }

    test::TempDir tmp;
    // Declared after tmp, so it is destroyed before the temporary folder goes away.
    velkor::testing::ScopedEnv env;
    fs::path dir;
};

// Signature bytes followed by text; only the exact bytes matter, since they are compared after a
// save and a read.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

}  // namespace

TEST_F(Profile, AvatarPathAndMime) {
    EXPECT_EQ(avatarPath(dir, ""), dir / "profile_avatar.png");
    put("profile_avatar.webp", "w");
    // A blank hint counts as none, so the one existing file, the .webp, is chosen over the absent
    // .png default.
    EXPECT_EQ(avatarPath(dir, " "), dir / "profile_avatar.webp");
    put("profile_avatar.jpg", "j");
    // With both .jpg and .webp present the .jpg wins, so the lookup follows a fixed order of
    // extensions rather than the order the files were made.
    EXPECT_EQ(avatarPath(dir, ""), dir / "profile_avatar.jpg");
    // A non-blank hint is trimmed and used as the file name inside dir.
    EXPECT_EQ(avatarPath(dir, " mine.jpeg "), dir / "mine.jpeg");
    EXPECT_EQ(avatarPath(dir, "../../etc/passwd"), dir / "passwd") << "only the last path component counts";
    EXPECT_EQ(avatarPath(dir, "/abs/dir/"), dir / "profile_avatar.jpg") << "no file name: the usual names";
    // ".." has no file name either, so it falls back to the usual names, like the line above.
    EXPECT_EQ(avatarPath(dir, ".."), dir / "profile_avatar.jpg");

    // The extension is matched without regard to case (.JPEG), and an unknown or missing one, such
    // as .gif, gives image/png.
    const std::pair<const char*, const char*> mimes[] = {
        {"a.jpg", "image/jpeg"}, {"a.JPEG", "image/jpeg"}, {"a.webp", "image/webp"}, {"a.png", "image/png"},
        {"a.gif", "image/png"},  {"a", "image/png"},
    };
    for (auto [file, mime] : mimes) EXPECT_EQ(avatarMime(file), mime) << file;
}

TEST_F(Profile, AvatarDataURL) {
    // A missing file and an empty file both give an empty string rather than an error.
    EXPECT_EQ(avatarDataURL(dir / "missing.png"), "");
    put("empty.png", "");
    EXPECT_EQ(avatarDataURL(dir / "empty.png"), "");
    put("a.jpg", "xyz");
    // The MIME comes from the extension; "xyz" encodes to eHl6.
    EXPECT_EQ(avatarDataURL(dir / "a.jpg"), "data:image/jpeg;base64,eHl6");
    // One byte over kMaxAvatarBytes is enough for the file to be refused.
    put("big.png", std::string(kMaxAvatarBytes + 1, 'x'));
    EXPECT_EQ(avatarDataURL(dir / "big.png"), "") << "too large to send to an agent";
}

TEST_F(Profile, SaveAnswers) {
    // Blank text and text that is not an object with string fields get distinct answers, while
    // null counts as an empty value rather than a type error.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Пустые данные"},
        {"  \n", "Пустые данные"},
        {"{not json", "Некорректные данные"},
        {"[1,2]", "Некорректные данные"},
        {R"({"first_name": 5})", "Некорректные данные"},
        {R"({"first_name":" Анна ","last_name":"Смирнова","middle_name":null,"nickname":"anna","avatar_data":"data:x"})", "ok"},
    };
    // The cases run in order, so only the last one, the successful save, reaches the configuration
    // checked below.
    for (const auto& [arg, want] : cases) EXPECT_EQ(profileSave(arg), want) << arg;
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg.ok());
    // Saved names are trimmed.
    EXPECT_EQ(cfg->profileFirstName, "Анна");
    EXPECT_EQ(cfg->profileLastName, "Смирнова");
    EXPECT_EQ(cfg->profileMiddleName, "");
    EXPECT_EQ(cfg->profileNickname, "anna");
    EXPECT_EQ(cfg->profileAvatar, "") << "avatar_data of Profile_save is ignored";
}

TEST_F(Profile, SaveFailsWhenTheConfigurationCannotBeWritten) {
    // Removing the folder and pointing APPDATA at a regular file makes any attempt to create the
    // configuration folder fail.
    fs::remove_all(dir);
    ASSERT_TRUE(writeFileAtomic(tmp.path() / "appdata" / "velkor-agent-file", "x").ok());
    env.set("APPDATA", (tmp.path() / "appdata" / "velkor-agent-file").string());  // a file where the folder should be
    // The profile save and the avatar save each report the write failure with their own answer.
    EXPECT_EQ(profileSave(R"({"first_name":"A"})"), "Ошибка сохранения");
    EXPECT_EQ(profileAvatarSave("data:image/png;base64,eHl6"), "Ошибка записи");
}

TEST_F(Profile, AvatarSaveAnswers) {
    // The decoded picture is one byte over kMaxAvatarBytes.
    const std::string big = base64Encode(std::string(kMaxAvatarBytes + 1, 'x'));
    // Each case fails a different condition: blank text, no data: prefix, no ;base64 marker, no
    // comma, bad base64, an empty payload, and a decoded size over the limit.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Пустое изображение"},
        {"   ", "Пустое изображение"},
        {"image/png;base64,eHl6", "Некорректный формат"},
        {"data:image/png;base64", "Некорректный формат"},
        {"data:image/png,eHl6", "Некорректный формат"},
        {"data:image/png;base64,***", "Не удалось декодировать"},
        {"data:image/png;base64,", "Не удалось декодировать"},
        {"data:image/png;base64," + big, "Слишком большое изображение"},
    };
    for (const auto& [arg, want] : cases) EXPECT_EQ(profileAvatarSave(arg), want) << arg.substr(0, 40);
    // loadConfig fails when no configuration exists, which shows that none of the refused pictures
    // wrote one.
    EXPECT_FALSE(loadConfig().ok()) << "nothing written by a refused picture";
}

TEST_F(Profile, AvatarSaveWritesTheFileAndNamesIt) {
    // jpg and jpeg share one file name, the MIME is trimmed, and an unknown or empty MIME falls
    // back to .png.
    const std::pair<const char*, const char*> cases[] = {
        {"image/jpg", "profile_avatar.jpg"}, {"image/jpeg", "profile_avatar.jpg"}, {" image/webp ", "profile_avatar.webp"},
        {"image/gif", "profile_avatar.png"}, {"", "profile_avatar.png"},
    };
    for (auto [mime, file] : cases) {
        // Blanks around the whole data URL are accepted.
        ASSERT_EQ(profileAvatarSave(std::string(" data:") + mime + ";base64," + base64Encode(kPng) + " "), "ok") << mime;
        auto bytes = readFile(dir / file);
        ASSERT_TRUE(bytes.ok()) << file;
        EXPECT_EQ(*bytes, kPng);
        struct stat st {};
        ASSERT_EQ(::stat((dir / file).c_str(), &st), 0);
        // The picture file can be read and written by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        // The configuration stores the bare file name, not a path.
        EXPECT_EQ(loadConfig()->profileAvatar, file);
    }
    // Earlier pictures stay; the configuration points at the last one.
    EXPECT_TRUE(fs::exists(dir / "profile_avatar.jpg"));
    // The last save in the loop used the empty MIME, so the local profile's avatar is the .png as
    // a data URL.
    EXPECT_EQ(loadLocalProfileInfo().avatar, "data:image/png;base64," + base64Encode(kPng));
}

TEST_F(Profile, LoadAndLocalProfile) {
    // With no configuration, the four name fields are present and empty, and there is no
    // avatar_data key.
    EXPECT_EQ(profileLoad(), R"({"first_name":"","last_name":"","middle_name":"","nickname":""})");
    put("profile_avatar.png", kPng);
    // An avatar file alone fills in nothing while there is no configuration.
    EXPECT_EQ(loadLocalProfileInfo(), profileInfo{}) << "no configuration: all empty";

    // The values carry blanks to show that loadLocalProfileInfo trims them.
    ASSERT_TRUE(updateConfig([](appConfig& c) {
                    c.agentID = " 123456 ";
                    c.profileFirstName = " Анна ";
                    c.profileNickname = "anna";
                }).ok());
    profileInfo p = loadLocalProfileInfo();
    EXPECT_EQ(p.agentID, "123456");
    EXPECT_EQ(p.firstName, "Анна");
    EXPECT_EQ(p.nickname, "anna");
    EXPECT_EQ(p.avatar, "data:image/png;base64," + base64Encode(kPng)) << "found by its usual name";

    // ordered_json keeps the keys in the order of the text, so the check below sees the order
    // profileLoad wrote them in.
    auto j = nlohmann::ordered_json::parse(profileLoad());
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    // Once an avatar is found, avatar_data follows the four names.
    EXPECT_EQ(keys, (std::vector<std::string>{"first_name", "last_name", "middle_name", "nickname", "avatar_data"}));
    EXPECT_EQ(j["first_name"], "Анна");
    EXPECT_EQ(j["avatar_data"], p.avatar);
}
