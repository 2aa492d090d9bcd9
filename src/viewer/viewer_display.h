#pragma once
// How a remote operator is shown (incoming-request window, session banner): a title, a
// subtitle and the initial of the round picture. The main page applies the same rule.
#include <string>
#include <string_view>

#include "broker/signal_messages.h"

namespace velkor {

struct viewerDisplay {
    std::string title;
    std::string subtitle;
    std::string initial;
    bool operator==(const viewerDisplay&) const = default;
};

// Title: "last first middle" (empty parts left out), else the nickname, else the shown ID (the
// profile's agent ID, else the viewer ID), else "Неизвестный". Subtitle: "ID " + shown ID when
// there is one and it differs from the title. Initial: the title's first character upper-cased.
viewerDisplay formatViewerDisplay(std::string_view viewerID, const profileInfo& profile);

// The first character (UTF-8) of a text in upper case: Latin, Latin-1, Greek and Cyrillic
// letters are mapped, anything else stays as it is; "" for an empty text.
std::string firstCharUpper(std::string_view text);

}  // namespace velkor
