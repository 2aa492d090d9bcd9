/*
 * Downloads and hands over an update. installUpdate refuses an offer that has no URL, is not
 * newer, is badly signed or targets an executable this user cannot replace. It then streams a 200
 * body through DownloadFile into files.next while feeding the same pieces to the SHA-256 digest.
 * Errors caught in the sink are kept and reported only after send returns. A digest mismatch
 * deletes the file; a match starts the updater with a swapPlan and asks the application to quit.
 * Every path answers a message for the page.
 */
#include "update/update_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/fs.h"
#include "core/sha256_stream.h"
#include "core/unique_fd.h"
#include "core/strings.h"
#include "update/update_signature.h"
#include "update/version.h"

namespace velkor {
namespace {

// The download's file: created (or truncated) on the first piece of a 200 answer.
class DownloadFile {
public:
    explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {}
    Status create() {
        // O_TRUNC discards an earlier leftover download, O_CLOEXEC keeps the descriptor out of
        // started processes such as the updater, and the 0666 mode is reduced by the process
        // umask.
        fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd_.valid()) return Error("open " + path_.string() + ": " + errnoText(errno));
        return {};
    }
    bool created() const { return fd_.valid(); }
    Status write(std::string_view piece) {
        // ::write may take only part of the piece or be interrupted, so the loop resumes after the
        // written bytes until all of them are out.
        while (!piece.empty()) {
            ssize_t n = ::write(fd_.get(), piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Error("write " + path_.string() + ": " + errnoText(errno));
            piece.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }
    Status close() {
        // Errors from close are reported because a delayed write failure may surface only there.
        if (fd_.close() != 0) return Error("close " + path_.string() + ": " + errnoText(errno));
        return {};
    }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

}  // namespace

std::string installUpdate(const updateInstallRequest& req, const updateInstallPorts& ports) {
    const std::string url = trim(req.offer.url);
    const std::string expected = trim(req.offer.sha256);
    if (url.empty()) return kMsgNoURL;
    if (!versionGreater(req.offer.latest, req.runningVersion)) {
        ports.log("update refused: " + req.offer.latest + " is not newer than " + req.runningVersion);
        return kMsgNotNewer;
    }
    // The raw digest is passed here; updateSignedText trims it and lower-cases it itself.
    if (auto st = verifyUpdateSignature(req.publicKeyHex, req.offer.latest, req.offer.sha256, req.offer.signature); !st.ok()) {
        ports.log("update refused: " + st.error().text());
        return kMsgBadSignature;
    }
    if (auto st = ports.checkReplaceable(req.exe); !st.ok()) {
        ports.log("update refused: the executable cannot be replaced by this user (" + st.error().text() +
                  "); install the update with the system's package manager");
        return kMsgPackageManager;
    }

    const updateFiles files = updateFilesFor(req.exe);
    DownloadFile file(files.next);
    Sha256Stream digest;
    std::optional<Error> createError, writeError;
    HttpRequest get;
    get.url = url;
    get.bodySink = [&](int status, std::string_view piece) {
        // Pieces of a non-200 answer are accepted and dropped, so an error answer never creates or
        // truncates the download file.
        if (status != 200) return true;  // the status decides below; the body is not kept
        if (!file.created()) {
            // The comma expression stores the error and answers false to the client.
            if (auto st = file.create(); !st.ok()) return createError = st.error(), false;
        }
        if (auto st = file.write(piece); !st.ok()) return writeError = st.error(), false;
        digest.update(piece);
        return true;
    };
    auto resp = ports.http->send(get);
    if (createError) {
        ports.log("update create error: " + createError->text());
        return "Не удалось создать файл: " + createError->text();
    }
    if (writeError) {
        (void)file.close();
        ports.log("update write error: " + writeError->text());
        return "Ошибка записи файла: " + writeError->text();
    }
    if (!resp) {
        (void)file.close();
        ports.log("update download error: " + resp.error().text());
        return "Ошибка загрузки: " + resp.error().text();
    }
    if (resp->status != 200) {
        std::string status = "статус " + std::to_string(resp->status);
        ports.log("update download status: " + status);
        return "Ошибка загрузки: " + status;
    }
    // A 200 answer with no body still yields an empty file, whose digest is then checked like any
    // other.
    if (!file.created()) {  // an empty body
        if (auto st = file.create(); !st.ok()) {
            ports.log("update create error: " + st.error().text());
            return "Не удалось создать файл: " + st.error().text();
        }
    }
    if (auto st = file.close(); !st.ok()) {
        ports.log("update write error: " + st.error().text());
        return "Ошибка записи файла: " + st.error().text();
    }
    const std::string got = digest.finishHex();
    // An offer without a digest never matches, so nothing unverified reaches the updater.
    if (expected.empty() || toLower(expected) != got) {
        ports.log("update sha mismatch: got " + got + " expected " + expected);
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing.
        std::filesystem::remove(files.next, ec);
        return kMsgShaMismatch;
    }

    swapPlan plan{req.pid, files, req.restartArgs};
    if (auto st = ports.launchUpdater(plan); !st.ok()) {
        ports.log("update start script error: " + st.error().text());
        return "Не удалось запустить обновление: " + st.error().text();
    }
    ports.log("update: downloaded, launching updater and exiting");
    ports.quitSoon();
    return kMsgRestarting;
}

}  // namespace velkor
