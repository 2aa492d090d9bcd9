/*
 * Serves the address book file to the page as JSON texts. A load decodes, cleans and re-encodes
 * the file. A save decodes and cleans the payload, stamps it, moves an undecodable old file aside
 * and writes it. The payload is checked before the lock is taken, so only the cleaning, the
 * damaged-file check and the write are serialised with loads. Every failure becomes an {"error":
 * text} object, never a thrown exception.
 */
#include "viewer/address_book_store.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/fs.h"
#include "core/strings.h"
#include "core/time.h"
#include "system/paths.h"
#include "viewer/address_book.h"

namespace velkor {
namespace fs = std::filesystem;

namespace {

// A function-local static, so the mutex is built on first use whatever the order of static
// initialisation.
std::mutex& bookLock() {
    static std::mutex m;
    return m;
}

std::string errorJSON(const std::string& text) {
    nlohmann::ordered_json j;
    j["error"] = text;
    // The replace handler turns bytes that are not UTF-8, such as those in a path or an OS
    // message, into replacement characters instead of letting dump throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The folder of the file, created 0755 when missing.
Status ensureFolder(const fs::path& dir) {
    std::error_code ec;
    // An empty parent, as for a bare file name, means the current directory and needs nothing.
    if (dir.empty() || fs::is_directory(dir, ec)) return {};
    fs::create_directories(dir, ec);
    if (ec) return Error("create " + dir.string() + ": " + ec.message());
    // The error from setting the mode is not checked; the save goes on with whatever mode the
    // folder got.
    fs::permissions(dir, fs::perms(0755), ec);
    return {};
}

// A file that does not decode is renamed aside before a save replaces it.
Status keepDamaged(const fs::path& file) {
    auto text = readFile(file);
    // A missing or unreadable file, or one that decodes, is left for the atomic write to replace.
    // Only readable text that fails to decode is moved.
    if (!text.ok() || decodeAddressBook(*text).ok()) return {};
    std::string stamp = nowRfc3339Utc();
    // Dashes and colons are dropped from the timestamp, so the suffix carries no colon.
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    fs::path aside = file;
    aside += ".damaged-" + stamp;
    std::error_code ec;
    // When the name is taken, the suffixes -2, -3 and so on are tried until one is free.
    for (int n = 2; fs::exists(aside, ec); ++n) {
        aside = file;
        aside += ".damaged-" + stamp + "-" + std::to_string(n);
    }
    fs::rename(file, aside, ec);
    if (ec) return Error("keep damaged " + file.string() + ": " + ec.message());
    return {};
}

}  // namespace

fs::path addressBookPath() { return configDir() / kAddressBookFile; }

std::string addressBookLoad() { return addressBookLoad(addressBookPath()); }

std::string addressBookLoad(const fs::path& file) {
    std::lock_guard lock(bookLock());
    std::error_code ec;
    // symlink_status counts a dangling link as present, so it goes on to the read and reports its
    // error; only an absent path yields the empty book.
    if (!fs::exists(fs::symlink_status(file, ec))) return encodeAddressBook(addressBook{});
    auto text = readFile(file);
    if (!text.ok()) return errorJSON("load address book: " + text.error().text());
    auto book = decodeAddressBook(*text);
    if (!book.ok()) return errorJSON(book.error().text());
    cleanAddressBook(*book);
    return encodeAddressBook(*book);
}

std::string addressBookSave(std::string_view bookJSON) { return addressBookSave(addressBookPath(), bookJSON); }

std::string addressBookSave(const fs::path& file, std::string_view bookJSON) {
    const std::string text = trim(bookJSON);
    if (text.empty()) return errorJSON("empty payload");
    if (text == "null") return errorJSON("nil address book");
    auto book = decodeAddressBook(text);
    if (!book.ok()) return errorJSON(book.error().text());

    std::lock_guard lock(bookLock());
    cleanAddressBook(*book);
    // The book's updated_at uses local time, while the damaged-file suffix uses UTC.
    book->updatedAt = nowRfc3339Local();
    Status st = ensureFolder(file.parent_path());
    // Each step runs only when the one before it succeeded, and the first failure's text is the
    // one reported.
    if (st) st = keepDamaged(file);
    if (st) st = writeFileAtomic(file, encodeAddressBook(*book), 0600);
    if (!st) return errorJSON("save address book: " + st.error().text());
    return R"({"ok":true})";
}

}  // namespace velkor
