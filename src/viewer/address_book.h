#pragma once
// The operator's address book: agents in nested folders, with names, notes and the system
// information each agent reported. This file is the book's data and its rules (decoding,
// cleaning, encoding); address_book_store has the file next to the configuration.
//
// Cleaning runs on every load and save: identifiers and texts trimmed, items without an
// identifier (or a folder without a name) dropped, repeated identifiers dropped (the first
// wins), texts cut to their byte limits on a UTF-8 character boundary, folder and parent
// references that name no kept folder cleared, and parent cycles broken.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velkor {

struct addressFolder {
    std::string id;
    std::string name;
    std::string parentId;  // empty: top level
    std::string description;
    std::string createdAt;
    std::string updatedAt;
    bool operator==(const addressFolder&) const = default;
};

struct addressAgent {
    std::string id;  // the agent ID
    std::string name;
    std::string folderId;  // empty: top level
    std::string notes;
    std::string systemOs;
    std::string systemCpu;
    std::string systemRam;
    std::string systemIp;
    std::string systemType;
    std::string shot;  // a data URL of a screenshot
    std::string createdAt;
    std::string updatedAt;
    bool operator==(const addressAgent&) const = default;
};

struct addressBook {
    int64_t version = 1;
    std::string updatedAt;
    std::vector<addressFolder> folders;
    std::vector<addressAgent> agents;
    bool operator==(const addressBook&) const = default;
};

// Byte limits of the texts (UTF-8).
struct addressLimits {
    static constexpr size_t folderName = 80;
    static constexpr size_t folderDescription = 4000;
    static constexpr size_t agentName = 80;
    static constexpr size_t notes = 4000;
    static constexpr size_t systemOs = 200;
    static constexpr size_t systemCpu = 200;
    static constexpr size_t systemRam = 80;
    static constexpr size_t systemIp = 200;
    static constexpr size_t systemType = 120;
};

// The longest prefix of `s` of at most `maxBytes` bytes that does not end inside a UTF-8
// character.
std::string cutUtf8(std::string_view s, size_t maxBytes);

// The book of a file's text. A syntax error, a top level that is not an object, or a value of
// the wrong kind is an error naming what was wrong; missing keys and nulls read as empty.
Result<addressBook> decodeAddressBook(std::string_view text);
// Applies the cleaning rules in place (see above). Cleaning a clean book changes nothing.
void cleanAddressBook(addressBook& book);
// The file's form: two-blank indentation, keys in fixed order, empty texts left out.
std::string encodeAddressBook(const addressBook& book);

}  // namespace velkor
