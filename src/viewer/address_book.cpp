/*
 * Converts the address book between its JSON text and the addressBook structures. Decoding reads
 * each list through decodeItems, driven by the kFolderFields and kAgentFields tables of keys and
 * member pointers. Cleaning trims, cuts and deduplicates the items, relinks folders by index and
 * breaks parent cycles. Encoding walks the same tables into an ordered_json, so keys come out in
 * table order, and it leaves out the empty texts that decoding reads back as missing.
 */
#include "viewer/address_book.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "core/strings.h"

namespace velkor {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// One text key of an object: missing or null reads as empty, any other kind is an error.
Status readText(const json& obj, const char* key, std::string& out, const std::string& where) {
    // For example, a number under "name" in the third folder fails with "folders[2].name is not a
    // text"; a missing key leaves out unchanged.
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) return Error(where + "." + key + " is not a text");
    out = it->get<std::string>();
    return {};
}

// Pairs a key with the member it fills, so one table serves both decoding and encoding.
template <class Item>
struct textField {
    const char* key;
    std::string Item::*member;
};

const textField<addressFolder> kFolderFields[] = {
    {"id", &addressFolder::id},
    {"name", &addressFolder::name},
    {"parent_id", &addressFolder::parentId},
    {"description", &addressFolder::description},
    {"created_at", &addressFolder::createdAt},
    {"updated_at", &addressFolder::updatedAt},
};

const textField<addressAgent> kAgentFields[] = {
    {"id", &addressAgent::id},
    {"name", &addressAgent::name},
    {"folder_id", &addressAgent::folderId},
    {"notes", &addressAgent::notes},
    {"system_os", &addressAgent::systemOs},
    {"system_cpu", &addressAgent::systemCpu},
    {"system_ram", &addressAgent::systemRam},
    {"system_ip", &addressAgent::systemIp},
    {"system_type", &addressAgent::systemType},
    {"shot", &addressAgent::shot},
    {"created_at", &addressAgent::createdAt},
    {"updated_at", &addressAgent::updatedAt},
};

// The items of a list key (missing or null: none), each an object of text fields.
template <class Item, size_t N>
Status decodeItems(const json& obj, const char* key, const textField<Item> (&fields)[N], std::vector<Item>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_array()) return Error(std::string(key) + " is not a list");
    size_t i = 0;
    for (const json& e : *it) {
        const std::string where = std::string(key) + "[" + std::to_string(i++) + "]";
        if (!e.is_object()) return Error(where + " is not an object");
        Item item;
        for (const auto& field : fields) {
            if (auto st = readText(e, field.key, item.*field.member, where); !st) return st;
        }
        out.push_back(std::move(item));
    }
    return {};
}

// Trimming before the cut keeps leading blanks from using up the limit, and trimming after removes
// blanks the cut leaves at the end: "  ab  c" with limit 3 gives "ab".
std::string trimCut(std::string_view s, size_t limit) { return trim(cutUtf8(trim(s), limit)); }

// Clears the parent of one folder in every cycle of parents (the first of the cycle in the
// book's order), so every folder reaches the top level. `parent` holds indexes (-1: none).
void breakCycles(std::vector<addressFolder>& folders, std::vector<long>& parent) {
    // Each start follows parent links and marks nodes onPath. Reaching an onPath node means the
    // walk closed a cycle, while reaching a done node or -1 ends it without one, so each folder is
    // walked once.
    enum : char { unseen, onPath, done };
    std::vector<char> mark(folders.size(), unseen);
    std::vector<long> path;
    for (size_t start = 0; start < folders.size(); ++start) {
        path.clear();
        long at = long(start);
        while (at >= 0 && mark[size_t(at)] == unseen) {
            mark[size_t(at)] = onPath;
            path.push_back(at);
            at = parent[size_t(at)];
        }
        if (at >= 0 && mark[size_t(at)] == onPath) {
            // The cycle is the part of the path from `at` on.
            long first = at;
            // For example, if folder 0 has parent 1 and 1 has parent 0, the walk from 0 takes the
            // path 0, 1 and returns to 0; the lowest index, 0, loses its parent and 1 stays under
            // it.
            for (auto it = path.rbegin(); it != path.rend() && *it != at; ++it) first = std::min(first, *it);
            parent[size_t(first)] = -1;
            folders[size_t(first)].parentId.clear();
        }
        for (long p : path) mark[size_t(p)] = done;
    }
}

void put(ojson& j, const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
}

}  // namespace

std::string cutUtf8(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character the limit falls in.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end));
}

Result<addressBook> decodeAddressBook(std::string_view text) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception& e) {
        return Error(std::string("decode address book: ") + e.what());
    }
    if (!j.is_object()) return Error("decode address book: not a JSON object");
    addressBook book;
    book.version = 0;
    if (auto it = j.find("version"); it != j.end() && !it->is_null()) {
        if (it->is_number_unsigned()) {
            auto v = it->get<uint64_t>();
            // Unsigned values above the int64 range clamp to its maximum instead of wrapping
            // negative.
            book.version = v > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(v);
        } else if (it->is_number_integer()) {
            book.version = it->get<int64_t>();
        } else {
            return Error("decode address book: version is not an integer");
        }
    }
    Status st = readText(j, "updated_at", book.updatedAt, "book");
    if (st) st = decodeItems(j, "folders", kFolderFields, book.folders);
    if (st) st = decodeItems(j, "agents", kAgentFields, book.agents);
    // Fields are read in the order updated_at, folders, agents, and the first error is wrapped and
    // returned.
    if (!st) return Error("decode address book", st.error());
    return book;
}

void cleanAddressBook(addressBook& book) {
    // A missing, zero or negative version becomes 1.
    if (book.version <= 0) book.version = 1;

    std::vector<addressFolder> folders;
    std::unordered_map<std::string, long> folderIndex;
    for (auto& f : book.folders) {
        f.id = trim(f.id);
        f.name = trim(f.name);
        // The name is trimmed before the test, so a blank name drops the folder; a dropped folder
        // does not claim its id, so a later folder with that id and a name is kept.
        if (f.id.empty() || f.name.empty() || folderIndex.count(f.id)) continue;
        f.name = trimCut(f.name, addressLimits::folderName);
        f.parentId = trim(f.parentId);
        f.description = trimCut(f.description, addressLimits::folderDescription);
        folderIndex.emplace(f.id, long(folders.size()));
        folders.push_back(std::move(f));
    }
    std::vector<long> parent(folders.size(), -1);
    for (size_t i = 0; i < folders.size(); ++i) {
        // Kept ids are never empty, so an empty parentId finds nothing and stays at the top level;
        // a folder naming itself gets itself as parent, and breakCycles clears it.
        auto it = folderIndex.find(folders[i].parentId);
        if (it == folderIndex.end()) folders[i].parentId.clear();
        else parent[i] = it->second;
    }
    breakCycles(folders, parent);
    book.folders = std::move(folders);

    std::vector<addressAgent> agents;
    std::unordered_set<std::string> seen;
    for (auto& a : book.agents) {
        a.id = trim(a.id);
        // Any non-empty id is claimed the first time it is seen, so later agents with the same id
        // are dropped.
        if (a.id.empty() || !seen.insert(a.id).second) continue;
        a.name = trimCut(a.name, addressLimits::agentName);
        a.notes = trimCut(a.notes, addressLimits::notes);
        a.systemOs = trimCut(a.systemOs, addressLimits::systemOs);
        a.systemCpu = trimCut(a.systemCpu, addressLimits::systemCpu);
        a.systemRam = trimCut(a.systemRam, addressLimits::systemRam);
        a.systemIp = trimCut(a.systemIp, addressLimits::systemIp);
        a.systemType = trimCut(a.systemType, addressLimits::systemType);
        a.shot = trim(a.shot);
        a.folderId = trim(a.folderId);
        // folderIndex holds only kept folders, so a reference to a dropped folder is cleared.
        if (!folderIndex.count(a.folderId)) a.folderId.clear();
        agents.push_back(std::move(a));
    }
    book.agents = std::move(agents);
}

std::string encodeAddressBook(const addressBook& book) {
    ojson j;
    j["version"] = book.version;
    put(j, "updated_at", book.updatedAt);
    j["folders"] = ojson::array();
    for (const auto& f : book.folders) {
        ojson o;
        o["id"] = f.id;
        o["name"] = f.name;
        for (const auto& field : kFolderFields) {
            const std::string_view key = field.key;
            if (key != "id" && key != "name") put(o, field.key, f.*field.member);
        }
        j["folders"].push_back(std::move(o));
    }
    j["agents"] = ojson::array();
    for (const auto& a : book.agents) {
        ojson o;
        o["id"] = a.id;
        for (const auto& field : kAgentFields) {
            if (std::string_view(field.key) != "id") put(o, field.key, a.*field.member);
        }
        j["agents"].push_back(std::move(o));
    }
    // ensure_ascii is off so text stays UTF-8, and the replace handler substitutes invalid UTF-8
    // instead of throwing.
    return j.dump(2, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace velkor
