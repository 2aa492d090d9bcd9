/*
 * Builds the main page's HTML by swapping each picture placeholder for a data URL. The table pairs
 * each placeholder text with a picture name. buildHTML walks the table in order and asks the
 * caller's pictureURL for each named picture; entries with an empty name get empty text. dataURL
 * fixes the form that a picture URL takes.
 */
#include "desktop/page_assets.h"

#include "core/encoding.h"

namespace velkor {

// buildHTML dereferences each entry's file, so every entry needs non-null strings. The two entries
// with an empty file name are always replaced by empty text, and pictureURL is never asked for
// them.
const std::array<pagePicture, 42> kMainPagePictures = {{
    {"{{BG_GIF}}", ""},
    {"{{BG_MP4}}", ""},
    {"{{MENU_ICON}}", "menu_icon"},
    {"{{CLOSE_ICON}}", "close_icon"},
    {"{{MINIMIZE_ICON}}", "minimize_icon"},
    {"{{WINDOW_ICON}}", "window_icon"},
    {"{{FULL_ICON}}", "full_icon"},
    {"{{ICON_IDLE}}", "icon_idle"},
    {"{{ICON_CONNECTING}}", "icon_connecting"},
    {"{{ICON_RECONNECTING}}", "icon_reconnecting"},
    {"{{ICON_DISCONNECTED}}", "icon_disconnected"},
    {"{{ICON_ADM_CONNECT}}", "icon_adm_connect"},
    {"{{BG_IMG}}", "bg_img"},
    {"{{ICON_HOME_LIGHT}}", "icon_home_light"},
    {"{{ICON_HOME_DARK}}", "icon_home_dark"},
    {"{{ICON_RECORD_LIGHT}}", "icon_record_light"},
    {"{{ICON_RECORD_DARK}}", "icon_record_dark"},
    {"{{ICON_BOOK_LIGHT}}", "icon_book_light"},
    {"{{ICON_BOOK_DARK}}", "icon_book_dark"},
    {"{{VIEWER_TOOLS_ICON}}", "viewer_tools_icon"},
    {"{{VIEWER_SCREEN_ICON}}", "viewer_screen_icon"},
    {"{{VIEWER_INPUT_ICON}}", "viewer_input_icon"},
    {"{{VIEWER_CHAT_ICON}}", "viewer_chat_icon"},
    {"{{VIEWER_RECORD_ICON}}", "viewer_record_icon"},
    {"{{VIEWER_CLOSE_ICON}}", "viewer_close_icon"},
    {"{{VIEWER_DISPLAY_1_ICON}}", "viewer_display_1_icon"},
    {"{{VIEWER_DISPLAY_2_ICON}}", "viewer_display_2_icon"},
    {"{{VIEWER_DISPLAY_3_ICON}}", "viewer_display_3_icon"},
    {"{{VIEWER_DISPLAY_4_ICON}}", "viewer_display_4_icon"},
    {"{{VIEWER_DISPLAY_5_ICON}}", "viewer_display_5_icon"},
    {"{{VIEWER_DISPLAY_6_ICON}}", "viewer_display_6_icon"},
    {"{{VIEWER_DISPLAY_7_ICON}}", "viewer_display_7_icon"},
    {"{{VIEWER_DISPLAY_8_ICON}}", "viewer_display_8_icon"},
    {"{{VIEWER_DISPLAY_9_ICON}}", "viewer_display_9_icon"},
    {"{{OS_ICON_WINDOWS11}}", "os_icon_windows11"},
    {"{{OS_ICON_WINDOWS7}}", "os_icon_windows7"},
    {"{{OS_ICON_MACOS}}", "os_icon_macos"},
    {"{{OS_ICON_UBUNTU}}", "os_icon_ubuntu"},
    {"{{OS_ICON_DEBIAN}}", "os_icon_debian"},
    {"{{OS_ICON_LINUX}}", "os_icon_linux"},
    {"{{CPU_ICON_INTEL}}", "cpu_icon_intel"},
    {"{{CPU_ICON_AMD}}", "cpu_icon_amd"},
}};

std::string dataURL(std::string_view mime, std::string_view bytes) {
    // Standard Base64 with padding, for example mime "image/png" with bytes "ab" gives
    // "data:image/png;base64,YWI=".
    return "data:" + std::string(mime) + ";base64," + base64Encode(bytes);
}

std::string buildHTML(std::string page, const std::function<std::string(std::string_view file)>& pictureURL) {
    for (const auto& p : kMainPagePictures) {
        const std::string_view ph = p.placeholder;
        // The value is computed once per table entry, so pictureURL runs once per named picture
        // however often its placeholder appears, even when it appears zero times.
        const std::string value = *p.file ? pictureURL(p.file) : std::string();
        // The next search starts after the inserted text, so a value that holds the placeholder is
        // not scanned again. For example, "x{{A}}y{{A}}" with value "V" becomes "xVy{{A}}" after
        // the first replace; the search then resumes at 2 and finds 3.
        for (size_t at = page.find(ph); at != std::string::npos; at = page.find(ph, at + value.size())) {
            page.replace(at, ph.size(), value);
        }
    }
    return page;
}

}  // namespace velkor
