/*
 * Maps the agent and viewer status strings to one of four tray pictures, and each picture to its
 * resource name and a log word.
 */
#include "desktop/tray_rule.h"

namespace velkor {

trayPicture trayPictureFor(std::string_view agent, std::string_view viewer) {
    // The agent check comes first: agent "offline" with viewer "webrtc" still gives notConnected.
    if (agent == "error" || agent == "offline" || agent == "reconnecting") return trayPicture::notConnected;
    if (viewer == "webrtc" || viewer == "accepted" || viewer == "webrtc_ok" || viewer == "webrtc_h264") {
        return trayPicture::connected;
    }
    // Viewer "connecting" wins over agent "adm_connected", giving waiting.
    if (viewer == "connecting") return trayPicture::waiting;
    if (agent == "adm_connecting") return trayPicture::waiting;
    if (agent == "adm_connected" || agent == "adm_connect") return trayPicture::connected;
    return trayPicture::normal;
}

const char* trayPictureFile(trayPicture p) {
    switch (p) {
        case trayPicture::connected: return "tray_connected";
        case trayPicture::notConnected: return "tray_not_connected";
        case trayPicture::waiting: return "tray_waiting";
        case trayPicture::normal: break;
    }
    // normal, and any value outside the enum, falls through to the application's own picture.
    return "app_icon";
}

const char* trayPictureName(trayPicture p) {
    switch (p) {
        case trayPicture::connected: return "connected";
        case trayPicture::notConnected: return "not connected";
        case trayPicture::waiting: return "waiting";
        case trayPicture::normal: break;
    }
    return "normal";
}

}  // namespace velkor
