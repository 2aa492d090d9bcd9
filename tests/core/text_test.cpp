#include <gtest/gtest.h>

#include <stdexcept>

#include "core/dropped_fault.h"
#include "core/encoding.h"
#include "core/error.h"
#include "core/strings.h"

using namespace velkor;

TEST(Strings, GoQuoteMatchesGoEscapes) {
    struct Case { std::string in, want; };
    const Case cases[] = {
        {"", "\"\""},
        {"abc", "\"abc\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
        {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
        {"Привет", "\"Привет\""},
        {"\xff" "a", "\"\\xffa\""},
        {"\xe2\x80\x8b", "\"\\u200b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(goQuote(c.in), c.want) << c.in;
}

TEST(Strings, TrimCaseSplitJoin) {
    EXPECT_EQ(trim(" \t\n x y \r\n"), "x y");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(toLower("AbC-Ж"), "abc-Ж");
    EXPECT_TRUE(equalFold("Accepted", "ACCEPTED"));
    EXPECT_FALSE(equalFold("accept", "accepted"));
    EXPECT_EQ(split("a::b:", ":"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(urlEncode("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
}

TEST(Strings, Utf16RoundTripAndReplacement) {
    std::string s = "x\xF0\x9F\x98\x80y Жж";
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(s)), s);
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);  // surrogate pair
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Encoding, Base64Vectors) {
    struct Case { std::string plain, enc; };
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
                          {std::string("\x00\xff\xfe", 3), "AP/+"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.plain), c.enc);
        auto d = base64Decode(c.enc);
        ASSERT_TRUE(d) << d.error().text();
        EXPECT_EQ(*d, c.plain);
    }
}

TEST(Encoding, Base64RejectsMalformed) {
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm=v", "Zg==Zg==", "Zm9*"}) {
        auto d = base64Decode(bad);
        EXPECT_FALSE(d) << bad;
        if (!d) {
            EXPECT_NE(d.error().text().find("illegal base64 data"), std::string::npos);
        }
    }
}

TEST(Encoding, HexRoundTripAndErrors) {
    EXPECT_EQ(hexEncode(std::string("\x00\xab\x10", 3)), "00ab10");
    EXPECT_EQ(*hexDecode("00AB10"), std::string("\x00\xab\x10", 3));
    EXPECT_FALSE(hexDecode("abc"));
    EXPECT_FALSE(hexDecode("zz"));
}

TEST(Errors, KindTravelsThroughWrappingAndTheTextStaysAsWritten) {
    const Error plain("disk full");
    EXPECT_EQ(plain.kind(), ErrorKind::other);
    const Error gone(ErrorKind::notFound, "heartbeat failed: status=404 body=");
    const Error wrapped = wrap("agent start", wrap("pre-heartbeat", gone));
    EXPECT_EQ(wrapped.text(), "agent start: pre-heartbeat: heartbeat failed: status=404 body=");
    EXPECT_TRUE(wrapped.is(ErrorKind::notFound));
    EXPECT_EQ(wrapped.root().kind(), ErrorKind::notFound);
    EXPECT_EQ(wrap("x", plain).kind(), ErrorKind::other);
    // A text that merely mentions a status is no kind.
    EXPECT_EQ(Error("status=404").kind(), ErrorKind::other);
}

TEST(Errors, ADroppedFaultIsWrittenOncePerPlace) {
    auto dropAt = [](const char* where, auto fault) {
        try {
            throw fault;
        } catch (...) {
            reportDroppedFault(where);
        }
    };
    ::testing::internal::CaptureStderr();
    dropAt("test place one", std::runtime_error("sink threw"));
    dropAt("test place one", std::runtime_error("again"));
    dropAt("test place two", 42);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velkor: test place one: sink threw (dropped)\nvelkor: test place two: unknown fault (dropped)\n");
}
