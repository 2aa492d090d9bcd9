/*
 * Finds the user's known folders from the XDG user-dirs.dirs file. userFolder maps each folder to
 * its key and fallback name. userKnownDir finds the file under an absolute $XDG_CONFIG_HOME, or
 * else $HOME/.config. userDirFromConfig picks the value out of the file's text. A missing file, a
 * missing key or an unusable value all end in $HOME/fallback.
 */
#include "platform/linux/xdg/user_dirs.h"

#include <cstdlib>

#include "core/fs.h"
#include "core/strings.h"

namespace velkor {
namespace xdg {

// The last usable matching line wins, because found is overwritten on each one. A line whose value
// is neither $HOME-based nor absolute is skipped and keeps the earlier value.
std::string userDirFromConfig(std::string_view fileText, std::string_view key, const std::string& home) {
    std::string found;
    for (const auto& raw : split(fileText, "\n")) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos || trim(line.substr(0, eq)) != key) continue;
        std::string v = trim(line.substr(eq + 1));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // substr(5) keeps what follows "$HOME": "$HOME/Videos" becomes home + "/Videos".
        if (startsWith(v, "$HOME")) v = home + v.substr(5);
        else if (v.empty() || v[0] != '/') continue;
        found = v;
    }
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    // A value naming home itself gives an empty result, so the caller falls back. For example,
    // "$HOME/" becomes home + "/", the trailing slash is dropped, and the result equals home.
    if (found == home) return {};
    return found;
}

std::filesystem::path userKnownDir(std::string_view key, std::string_view fallback) {
    const char* h = std::getenv("HOME");
    // An unset or empty HOME becomes ".".
    std::string home = h && *h ? h : ".";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of home/.config.
    std::filesystem::path cfg = xdg && xdg[0] == '/' ? std::filesystem::path(xdg) : std::filesystem::path(home) / ".config";
    if (auto text = readFile(cfg / "user-dirs.dirs"); text.ok()) {
        if (auto dir = userDirFromConfig(*text, key, home); !dir.empty()) return dir;
    }
    return std::filesystem::path(home) / fallback;
}

}  // namespace xdg

std::filesystem::path userFolder(UserFolder which) {
    switch (which) {
    case UserFolder::videos:
        return xdg::userKnownDir("XDG_VIDEOS_DIR", "Videos");
    case UserFolder::pictures:
        return xdg::userKnownDir("XDG_PICTURES_DIR", "Pictures");
    case UserFolder::desktop:
        // Desktop shares the final return, as does any value the cases do not list.
        break;
    }
    return xdg::userKnownDir("XDG_DESKTOP_DIR", "Desktop");
}

}  // namespace velkor
