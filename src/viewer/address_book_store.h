#pragma once
// The address book's file "addressbook.json" next to the configuration file, and the answers of
// the bridge calls Addressbook_load and Addressbook_save. Loads and saves are serialised by
// one process-wide lock; the file is replaced atomically (0600). A file that does not decode
// is never replaced silently: the save that would overwrite it first renames it to
// "addressbook.json.damaged-<time>" so its content can be recovered by hand.
#include <filesystem>
#include <string>
#include <string_view>

namespace velkor {

inline constexpr const char* kAddressBookFile = "addressbook.json";

std::filesystem::path addressBookPath();  // configDir() / "addressbook.json"

// Addressbook_load: the cleaned book as JSON (a missing file is an empty book of version 1),
// or {"error": text} for a read or decode error.
std::string addressBookLoad();
std::string addressBookLoad(const std::filesystem::path& file);

// Addressbook_save: cleans the book, sets its updated_at to now and writes it. Answers
// {"ok":true}, or {"error":"empty payload"} for a blank argument, {"error":"nil address book"}
// for null, or {"error": text} for a decode or write failure.
std::string addressBookSave(std::string_view bookJSON);
std::string addressBookSave(const std::filesystem::path& file, std::string_view bookJSON);

}  // namespace velkor
