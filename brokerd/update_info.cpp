/*
 * Builds the agent update answer from the operator's JSON manifest. When an update file is
 * present, it replaces the manifest's sha256 with the file's own SHA-256 and fills an empty url.
 * The manifest is read and parsed again on every call. The file digest is kept in the source and
 * recomputed only after the file's size or modification time changes. updatePathsFor prefers
 * explicit settings over the copy published in the data folder.
 */
#include "update_info.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "core/encoding.h"
#include "core/fs.h"

namespace velkor::broker {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

Result<std::string> sha256OfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("open " + path.string() + ": cannot read");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("sha256: init failed");
    std::string buf(1 << 16, '\0');
    // Reads 64 KiB blocks. The last short read sets failbit and ends the loop, so its bytes are
    // hashed through gcount first. Afterwards bad() tells a read error apart from end of file.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return Error("read " + path.string() + ": failed");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace

UpdatePaths updatePathsFor(const std::string& manifestSetting, const std::string& fileSetting, const std::string& dataDir) {
    // Either explicit setting wins, and both are taken as given. published stays false, so
    // configured() and hasFile() skip the on-disk existence check.
    if (!manifestSetting.empty() || !fileSetting.empty()) return {manifestSetting, fileSetting, false};
    auto dir = std::filesystem::path(dataDir) / kPublishedFolder;
    return {dir / kPublishedManifest, dir / kPublishedFile, true};
}

Result<std::string> UpdateInfoSource::fileDigest() {
    std::error_code ec;
    auto size = std::filesystem::file_size(file_, ec);
    if (ec) return Error("update file " + file_.string() + ": " + ec.message());
    auto mtime = std::filesystem::last_write_time(file_, ec);
    if (ec) return Error("update file " + file_.string() + ": " + ec.message());
    if (!digestKey_ || digestKey_->first != size || digestKey_->second != mtime) {
        auto digest = sha256OfFile(file_);
        if (!digest) return digest.error();
        digest_ = digest.value();
        digestKey_.emplace(size, mtime);
    }
    return digest_;
}

Result<nlohmann::ordered_json> UpdateInfoSource::current(const std::string& fileUrl) {
    auto text = readFile(manifest_);
    if (!text) return wrap("update manifest", text.error());
    auto doc = nlohmann::json::parse(text.value(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Error("update manifest: not a JSON object");
    // Absent or non-string keys become empty strings.
    auto str = [&](const char* key) {
        auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    nlohmann::ordered_json out;
    out["latest"] = str("latest");
    out["url"] = str("url");
    out["sha256"] = str("sha256");
    out["notes"] = str("notes");
    if (auto sig = str("signature"); !sig.empty()) out["signature"] = sig;
    auto mandatory = doc.find("mandatory");
    // Only a JSON boolean true counts; the string "true" gives false.
    out["mandatory"] = mandatory != doc.end() && mandatory->is_boolean() && mandatory->get<bool>();
    if (hasFile()) {
        auto digest = fileDigest();
        if (!digest) return digest.error();
        out["sha256"] = digest.value();
        // A url given in the manifest is kept, while sha256 always comes from the file.
        if (out["url"].get<std::string>().empty()) out["url"] = fileUrl;
    }
    return out;
}

}  // namespace velkor::broker
