#pragma once
// The main page as the window loads it: the assembled document with its picture placeholders
// replaced by data URLs of the build's pictures.
#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace velkor {

struct pagePicture {
    const char* placeholder;  // "{{MENU_ICON}}"
    const char* file;         // picture name without extension ("menu_icon"); empty: replaced by ""
};

// The 42 placeholders of the main page.
extern const std::array<pagePicture, 42> kMainPagePictures;

// "data:<mime>;base64,<standard Base64 with padding>".
std::string dataURL(std::string_view mime, std::string_view bytes);

// Replaces every placeholder; `pictureURL(file)` gives the data URL of one picture (an empty
// text when the build lacks it).
std::string buildHTML(std::string page, const std::function<std::string(std::string_view file)>& pictureURL);

}  // namespace velkor
