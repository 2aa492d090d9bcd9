// The recordings' naming rules as tables: file names from the time and the agent, typed new
// names, the plain-name check that keeps page names inside the folder, screenshot arguments.
#include <gtest/gtest.h>

#include "viewer/recording_names.h"

using namespace velkor;

namespace {

std::tm at(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}

}  // namespace

TEST(RecordingNames, FileNameFromTimeAndAgent) {
    const std::tm t = at(2026, 3, 7, 9, 5, 2);
    const struct {
        const char* agent;
        const char* name;
    } cases[] = {
        {"123456", "velkor_20260307_090502_123456.webm"},
        {"  12-ab_C  ", "velkor_20260307_090502_12-ab_C.webm"},
        {"../12 3/4", "velkor_20260307_090502_1234.webm"},
        {"Иван", "velkor_20260307_090502.webm"},  // nothing left after cleaning
        {"", "velkor_20260307_090502.webm"},
    };
    for (const auto& c : cases) EXPECT_EQ(recordingFileName(t, c.agent), c.name) << c.agent;
    EXPECT_EQ(recordingFileName(at(2027, 12, 31, 23, 59, 59), "1"), "velkor_20271231_235959_1.webm");
    EXPECT_EQ(numberedName("velkor_20260307_090502_1", 12, ".webm"), "velkor_20260307_090502_1_12.webm");
}

TEST(RecordingNames, SidecarBase) {
    EXPECT_EQ(sidecarBase("a.webm"), "a");
    EXPECT_EQ(sidecarBase("a.b.WEBM"), "a.b");
    EXPECT_EQ(sidecarBase("noext"), "noext");
    EXPECT_EQ(lastExtension("x.tar.gz"), ".gz");
    EXPECT_EQ(lastExtension("noext"), "");
}

TEST(RecordingNames, TypedNewName) {
    const struct {
        const char* typed;
        const char* result;
    } cases[] = {
        {"meeting", "meeting.webm"},
        {"meeting.mp4", "meeting.webm"},             // a lower-case extension is replaced
        {"meeting.MP4", "meeting.MP4.webm"},         // any other case is kept
        {"meeting.WEBM", "meeting.WEBM"},            // a WebM name in any case stays as it is
        {"meeting.webm", "meeting.webm"},
        {"dir/sub/meeting", "meeting.webm"},         // only the last path component
        {"../../etc/evil", "evil.webm"},
        {"/abs/path/", "path.webm"},
        {"  ..hidden. ", "hidden.webm"},             // dots and blanks cut from both ends
        {"a<b>c:d\"e\\f|g?h*i", "a_b_c_d_e_f_g_h_i.webm"},
        {"tab\there", "tab_here.webm"},
        {"v1.2 final", "v1.webm"},                   // ".2 final" is a lower-case extension
        {"", ""},
        {"   ", ""},
        {"..", ""},
        {".", ""},
        {"/", ""},
        {"dir/..", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(webmName(cleanTypedName(c.typed)), c.result) << c.typed;
}

TEST(RecordingNames, PlainNamesOnly) {
    const struct {
        std::string name;
        const char* error;  // empty: accepted
    } cases[] = {
        {"velkor_20260307_090502.webm", ""},
        {"with space.webm", ""},
        {"..webm", ""},  // a name that starts with dots is still a file of the folder
        {"", "empty name"},
        {".", "invalid name"},
        {"..", "invalid name"},
        {"../outside.webm", "invalid name"},
        {"sub/x.webm", "invalid name"},
        {"/etc/passwd", "invalid name"},
        {"..\\x.webm", "invalid name"},
        {std::string("x.webm\0/../y", 12), "invalid name"},
    };
    for (const auto& c : cases) {
        Status st = checkPlainName(c.name);
        if (*c.error == 0) EXPECT_TRUE(st.ok()) << c.name;
        else {
            ASSERT_FALSE(st.ok()) << c.name;
            EXPECT_EQ(st.error().text(), c.error) << c.name;
        }
    }
}

TEST(RecordingNames, ScreenshotArgument) {
    const struct {
        const char* text;
        const char* mime;
        const char* data;
        const char* ext;
    } cases[] = {
        {"data:image/jpeg;base64,QUJD", "image/jpeg", "QUJD", ".jpg"},
        {"data:image/png;base64, QUJD ", "image/png", "QUJD", ".png"},
        {"data:IMAGE/JPG,QUJD", "IMAGE/JPG", "QUJD", ".jpg"},
        {"data:image/webp;x=y;base64,QQ==", "image/webp", "QQ==", ".webp"},
        {"data:image/gif,", "image/gif", "", ".gif"},
        {"data:image/bmp;base64,QQ==", "image/bmp", "QQ==", ".bmp"},
        {"data:text/plain,QQ==", "text/plain", "QQ==", ".png"},
        {"QUJD", "", "QUJD", ".png"},
        {"data:no-comma", "", "data:no-comma", ".png"},
    };
    for (const auto& c : cases) {
        imageArgument a = splitImageArgument(c.text);
        EXPECT_EQ(a.mime, c.mime) << c.text;
        EXPECT_EQ(a.data, c.data) << c.text;
        EXPECT_EQ(screenshotExtension(a.mime), c.ext) << c.text;
    }
    EXPECT_EQ(screenshotExtension(" image/JPEG "), ".jpg");
}
