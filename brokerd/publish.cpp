/*
 * Implements two operator subcommands: update-keygen creates an Ed25519 private key file and
 * prints its public key, and publish-update copies a build into the configured update location,
 * hashes it, signs version and digest and writes the manifest. Both read their arguments through
 * parseFlags and report problems on stderr, through usage (exit 2, followed by the usage text) or
 * fail (exit 1), answering 0 on success. publish-update goes in a fixed order: flags,
 * configuration, key, paths, file copy, signature, manifest. The manifest is therefore written
 * only after the file it describes sits under its final name.
 */
#include "publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "config.h"
#include "core/ed25519.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "core/sha256_stream.h"
#include "data_dir.h"
#include "update/update_signature.h"
#include "update_info.h"

namespace velkor::broker {
namespace {

namespace fs = std::filesystem;

// Reports a runtime failure, prefixed with the subcommand name, as exit code 1.
int fail(const std::string& cmd, const std::string& why) {
    std::fprintf(stderr, "velkor-broker %s: %s\n", cmd.c_str(), why.c_str());
    return 1;
}

// Reports wrong usage the same way, then prints the whole usage text, and answers exit code 2,
// distinct from fail's 1.
int usage(const std::string& cmd, const std::string& why) {
    std::fprintf(stderr, "velkor-broker %s: %s\n\n%s", cmd.c_str(), why.c_str(), usageText().c_str());
    return 2;
}

// "--name value" / "--name=value" pairs; `switches` take no value.
Result<std::map<std::string, std::string>> parseFlags(const std::vector<std::string>& args,
                                                      const std::vector<std::string>& known,
                                                      const std::vector<std::string>& switches) {
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Every argument must start with "--"; a bare word stops parsing with an error instead of
        // being skipped.
        if (a.rfind("--", 0) != 0) return Error("unexpected argument \"" + a + "\"");
        std::string name = a.substr(2), value;
        bool isSwitch = std::find(switches.begin(), switches.end(), name) != switches.end();
        // The "=" form wins even for a switch: "--mandatory=false" stores "false", which
        // runPublishUpdate then reads as not mandatory.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else if (isSwitch) {
            value = "true";
        } else {
            // The next argument is taken as the value whatever it looks like, so "--key --notes"
            // sets key to "--notes".
            if (i + 1 >= args.size()) return Error("--" + name + ": missing value");
            value = args[++i];
        }
        // The name is checked after "=" is split off, so "--bogus=1" is refused as unknown flag
        // --bogus.
        if (std::find(known.begin(), known.end(), name) == known.end() &&
            std::find(switches.begin(), switches.end(), name) == switches.end())
            return Error("unknown flag --" + name);
        // A repeated flag keeps its last value.
        out[name] = value;
    }
    return out;
}

// Copies `from` to `to` through a temporary file in `to`'s folder and answers the copy's SHA-256.
Result<std::string> copyWithDigest(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return Error("read " + from.string() + ": cannot open");
    // The temporary file sits beside `to`, so the rename replaces `to` in one step and an earlier
    // copy stays intact if copying fails first.
    const fs::path tmp = to.string() + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Error("write " + tmp.string() + ": cannot create");
    Sha256Stream digest;
    std::string buf(1 << 16, '\0');
    // The last read comes up short and gcount gives its partial length: a 100000-byte file is
    // hashed and written as 65536 then 34464 bytes.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        std::string_view piece(buf.data(), static_cast<size_t>(in.gcount()));
        digest.update(piece);
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    // End of file also ends the loop, so only bad() counts as a read error.
    if (in.bad()) return Error("read " + from.string() + ": failed");
    // Closing flushes the stream, so checking after close also catches write errors that appear
    // only at the flush.
    out.close();
    if (!out) return Error("write " + tmp.string() + ": failed");
    std::error_code ec;
    fs::rename(tmp, to, ec);
    if (ec) return Error("rename " + tmp.string() + ": " + ec.message());
    return digest.finishHex();
}

}  // namespace

int runUpdateKeygen(const std::vector<std::string>& args) {
    const std::string cmd = "update-keygen";
    auto flags = parseFlags(args, {"key"}, {});
    if (!flags) return usage(cmd, flags.error().text());
    if (!flags->count("key")) return usage(cmd, "--key FILE is required");
    const std::string path = flags->at("key");
    auto pem = ed25519GenerateKeyPem();
    if (!pem) return fail(cmd, pem.error().text());
    // O_EXCL makes open fail when the path already exists, and mode 0600 keeps the new key
    // owner-only.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(cmd, path + ": " + errnoText(errno) + " (an existing key is never overwritten)");
    bool written = ::write(fd, pem->data(), pem->size()) == static_cast<ssize_t>(pem->size());
    // close runs even after a short write, and its own failure also counts as a failed write.
    written = ::close(fd) == 0 && written;
    if (!written) return fail(cmd, path + ": write failed");
    auto pub = ed25519PublicKey(*pem);
    if (!pub) return fail(cmd, pub.error().text());
    std::printf("private key written to %s (keep it off the broker machine when you can)\n", path.c_str());
    std::printf("public key (configure client builds with -DVELKOR_UPDATE_PUBLIC_KEY=...):\n%s\n",
                hexEncode(*pub).c_str());
    return 0;
}

int runPublishUpdate(const std::vector<std::string>& args) {
    const std::string cmd = "publish-update";
    auto flags = parseFlags(args, {"data", "config", "file", "version", "key", "notes", "url"}, {"mandatory"});
    if (!flags) return usage(cmd, flags.error().text());
    // An empty value counts as missing, so "--version=" is refused like an absent flag.
    for (const char* need : {"file", "version", "key"})
        if (!flags->count(need) || flags->at(need).empty()) return usage(cmd, std::string("--") + need + " is required");

    // Only --data and --config are passed on, as server flags, to parseConfig, which supplies the
    // data folder and the configured update paths.
    std::vector<std::string> serverFlags;
    for (const char* name : {"data", "config"})
        if (flags->count(name)) serverFlags.insert(serverFlags.end(), {std::string("--") + name, flags->at(name)});
    auto cfg = parseConfig(serverFlags);
    if (!cfg) return usage(cmd, cfg.error().text());

    auto keyPem = readFile(flags->at("key"));
    if (!keyPem) return fail(cmd, wrap("key", keyPem.error()).text());
    auto publicKey = ed25519PublicKey(*keyPem);
    if (!publicKey) return fail(cmd, wrap("key " + flags->at("key"), publicKey.error()).text());

    UpdatePaths paths = updatePathsFor(cfg->updateManifest, cfg->updateFile, cfg->dataDir);
    // An empty path stops the command before anything is copied or signed.
    if (paths.manifest.empty() || paths.file.empty())
        return fail(cmd, "the configuration names only one of --update-manifest and --update-file");
    // For published paths the data folder and the manifest's folder are created first, so the copy
    // and the manifest have somewhere to go.
    if (paths.published) {
        if (auto st = ensureDataDir(cfg->dataDir); !st) return fail(cmd, st.error().text());
        std::error_code ec;
        fs::create_directories(paths.manifest.parent_path(), ec);
        if (ec) return fail(cmd, paths.manifest.parent_path().string() + ": " + ec.message());
    }
    auto digest = copyWithDigest(flags->at("file"), paths.file);
    if (!digest) return fail(cmd, digest.error().text());

    const std::string version = flags->at("version");
    // The signature covers the version and the digest of the copy just written, joined by
    // updateSignedText.
    auto signature = ed25519Sign(*keyPem, updateSignedText(version, *digest));
    if (!signature) return fail(cmd, signature.error().text());
    // ordered_json keeps the keys in insertion order in the written manifest.
    nlohmann::ordered_json manifest;
    manifest["latest"] = version;
    manifest["url"] = flags->count("url") ? flags->at("url") : "";
    manifest["sha256"] = *digest;
    manifest["notes"] = flags->count("notes") ? flags->at("notes") : "";
    // Mandatory is true only when the switch's value is exactly "true".
    manifest["mandatory"] = flags->count("mandatory") && flags->at("mandatory") == "true";
    manifest["signature"] = base64Encode(*signature);
    if (auto st = writeFileAtomic(paths.manifest, manifest.dump(2) + "\n", 0600); !st)
        return fail(cmd, st.error().text());
    std::printf("published %s: %s (sha256 %s), manifest %s, signed by public key %s\n", version.c_str(),
                paths.file.c_str(), digest->c_str(), paths.manifest.c_str(), hexEncode(*publicKey).c_str());
    return 0;
}

}  // namespace velkor::broker
