#pragma once
// Installing the known update: checks that it may be installed (newer than this build, signed
// when this build pins a key, an executable this user may replace), downloads it next to the
// executable while computing its SHA-256, compares the digest, starts the updater step and
// asks the application to quit. Answers the message the page shows.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "broker/http_client.h"
#include "update/swap.h"
#include "broker/client_api.h"

namespace velkor {

inline constexpr auto kUpdateDownloadTimeout = std::chrono::seconds(180);

struct updateInstallPorts {
    std::function<void(const std::string&)> log;
    const HttpClient* http = nullptr;  // kUpdateDownloadTimeout
    std::function<Status(const std::filesystem::path& exe)> checkReplaceable;
    std::function<Status(const swapPlan&)> launchUpdater;
    std::function<void()> quitSoon;  // the application ends shortly after (the updater waits for it)
};

struct updateInstallRequest {
    updateInfo offer;
    std::string runningVersion;
    std::string publicKeyHex;  // empty: no signature needed
    std::filesystem::path exe;
    long pid = 0;
    std::vector<std::string> restartArgs;
};

std::string installUpdate(const updateInstallRequest& req, const updateInstallPorts& ports);

// The page's texts.
inline constexpr const char* kMsgNoURL = "Ссылка на обновление не задана";
inline constexpr const char* kMsgShaMismatch = "Контрольная сумма не совпала";
inline constexpr const char* kMsgRestarting = "Обновление скачано, перезапуск...";
inline constexpr const char* kMsgNotNewer = "Обновление отклонено: версия не новее текущей";
inline constexpr const char* kMsgBadSignature = "Обновление отклонено: подпись недействительна";
inline constexpr const char* kMsgPackageManager =
    "Эта копия установлена системой: обновите её через менеджер пакетов";

}  // namespace velkor
