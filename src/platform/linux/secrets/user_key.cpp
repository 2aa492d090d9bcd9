/*
 * Keeps the per-user key that seals and opens stored secrets. loadKey reads the 32-byte key file
 * and creates it through createKeyFile only when sealing; seal and open hand the key to
 * AES-256-GCM. Opening never creates a key, so a missing file is an error and no fresh key
 * replaces one that old data needs.
 */
#include "platform/linux/secrets/user_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/unique_fd.h"

namespace velkor {
namespace {

constexpr size_t kKeySize = 32;

// Writes the key to a private temporary file and links it into place; link() never replaces an
// existing file, so when two processes race, both end up using the one that got there first.
Status createKeyFile(const std::filesystem::path& path, const std::string& key) {
    // mkstemp replaces the trailing XXXXXX in place, so tmp must be a writable buffer. The file
    // sits next to the target so link() works within one filesystem.
    std::string tmp = path.string() + ".tmp.XXXXXX";
    UniqueFd fd(::mkstemp(tmp.data()));
    if (!fd.valid()) return Error("create key file: " + errnoText(errno));
    ::fchmod(fd.get(), 0600);
    size_t off = 0;
    while (off < key.size()) {
        ssize_t n = ::write(fd.get(), key.data() + off, key.size() - off);
        // An interrupted write is retried; a zero-byte write counts as failure so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            fd.reset();
            ::unlink(tmp.c_str());
            return Error("write key file: " + errnoText(err));
        }
        off += static_cast<size_t>(n);
    }
    ::fsync(fd.get());
    fd.reset();
    int rc = ::link(tmp.c_str(), path.c_str());
    int err = errno;
    ::unlink(tmp.c_str());
    // EEXIST means another process installed its key first; that key is kept, because loadKey
    // rereads the file afterwards.
    if (rc != 0 && err != EEXIST) return Error("install key file: " + errnoText(err));
    return {};
}

}  // namespace

Result<std::string> UserKeyProtector::loadKey(bool create) const {
    auto data = readFile(keyFile_);
    if (!data.ok()) {
        if (!create) return Error("read key file", data.error());
        auto random = randomBytes(kKeySize);
        if (!random.ok()) return Error("generate key", random.error());
        if (auto st = createKeyFile(keyFile_, *random); !st.ok()) return st.error();
        // Rereading, instead of using *random, makes a process that lost the creation race use the
        // winner's key.
        data = readFile(keyFile_);
        if (!data.ok()) return Error("read key file", data.error());
    }
    // A file of any other length, say 31 bytes, is rejected rather than used as a key.
    if (data->size() != kKeySize) return Error("read key file: key file is damaged");
    return std::move(*data);
}

Result<std::string> UserKeyProtector::seal(std::string_view plain) const {
    auto key = loadKey(true);
    if (!key.ok()) return key.error();
    return aes256GcmSeal(*key, plain);
}

Result<std::string> UserKeyProtector::open(std::string_view sealed) const {
    auto key = loadKey(false);
    if (!key.ok()) return key.error();
    return aes256GcmOpen(*key, sealed);
}

std::unique_ptr<SecretProtector> userSecretProtector(const std::filesystem::path& dataDir) {
    return std::make_unique<UserKeyProtector>(dataDir / "user.key");
}

}  // namespace velkor
