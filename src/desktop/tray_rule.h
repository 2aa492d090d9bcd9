#pragma once
// Which picture the tray icon shows for the application's state, and the picture files.
#include <string_view>

namespace velkor {

enum class trayPicture { normal, connected, notConnected, waiting };

// First rule that applies (exact comparisons):
// 1. agent "error", "offline" or "reconnecting": not connected;
// 2. viewer "webrtc", "accepted", "webrtc_ok" or "webrtc_h264": connected; viewer "connecting": waiting;
// 3. agent "adm_connecting": waiting; "adm_connected" or "adm_connect": connected;
// 4. otherwise the application's own picture.
trayPicture trayPictureFor(std::string_view agentStatus, std::string_view viewerStatus);

// The build's picture name ("tray_connected", ... "app_icon") and a word for the log.
const char* trayPictureFile(trayPicture p);
const char* trayPictureName(trayPicture p);

}  // namespace velkor
