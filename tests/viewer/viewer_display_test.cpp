// The display rule for a remote operator, and the upper-casing of its initial.
#include <gtest/gtest.h>

#include "viewer/viewer_display.h"

using namespace velkor;

TEST(ViewerDisplay, Cases) {
    struct Case {
        const char* name;
        std::string viewerID;
        profileInfo profile;
        viewerDisplay want;
    };
    auto names = [](std::string agentID, std::string first, std::string last, std::string middle, std::string nick) {
        return profileInfo{std::move(agentID), std::move(first), std::move(last), std::move(middle), std::move(nick), ""};
    };
    const Case cases[] = {
        {"full name", "111111", names("", "Пётр", "Иванов", "Сергеевич", "petr"),
         {"Иванов Пётр Сергеевич", "ID 111111", "И"}},
        {"last and first name: the last name's initial, upper-cased", "111111", names("", "пётр", "иванов", "", ""),
         {"иванов пётр", "ID 111111", "И"}},
        {"empty and blank parts are left out", "111111", names("", "  Анна ", " ", "", ""), {"Анна", "ID 111111", "А"}},
        {"nickname only", "222222", names("", "", "", "", " neo "), {"neo", "ID 222222", "N"}},
        {"the profile's ID wins", "222222", names(" 333333 ", "", "", "", "neo"), {"neo", "ID 333333", "N"}},
        {"no names: the ID is the title", " 444444 ", names("", "", "", "", ""), {"444444", "", "4"}},
        {"nothing at all", "  ", names("", "", "", "", ""), {"Неизвестный", "", "Н"}},
        {"Latin-1 initial", "1", names("", "", "", "", "élan"), {"élan", "ID 1", "É"}},
        {"Greek initial", "1", names("", "", "", "", "ωmega"), {"ωmega", "ID 1", "Ω"}},
        {"Cyrillic ё", "1", names("", "", "", "", "ёжик"), {"ёжик", "ID 1", "Ё"}},
        {"a four-byte character stays whole", "1", names("", "", "", "", "😀 smile"), {"😀 smile", "ID 1", "😀"}},
    };
    for (const auto& c : cases) EXPECT_EQ(formatViewerDisplay(c.viewerID, c.profile), c.want) << c.name;
}

TEST(ViewerDisplay, FirstCharUpper) {
    EXPECT_EQ(firstCharUpper(""), "");
    EXPECT_EQ(firstCharUpper("abc"), "A");
    EXPECT_EQ(firstCharUpper("Zed"), "Z");
    EXPECT_EQ(firstCharUpper("ÿ"), "Ÿ");
    EXPECT_EQ(firstCharUpper("łódź"), "Ł");
    EXPECT_EQ(firstCharUpper("šum"), "Š");
    EXPECT_EQ(firstCharUpper("ς"), "Σ");
    EXPECT_EQ(firstCharUpper("я"), "Я");
    EXPECT_EQ(firstCharUpper("ђ"), "Ђ");
    EXPECT_EQ(firstCharUpper("7"), "7");
    EXPECT_EQ(firstCharUpper("\xff" "abc"), "\xff");  // an invalid byte is passed on, not decoded
}
