/*
 * Reads the credentials from request headers: the first identity header whose trimmed value is
 * non-blank names the caller, and the trimmed X-Client-Secret value becomes the secret.
 */
#pragma once
// Template part of auth.h.
#include "core/strings.h"

namespace velkor::broker {

template <class Fields>
Credentials credentialsFrom(const Fields& headers) {
    Credentials c;
    for (const char* name : {"X-Client-ID", "X-Agent-ID", "X-Viewer-ID"}) {
        auto it = headers.find(name);
        if (it == headers.end()) continue;
        std::string id = trim(std::string_view(it->value().data(), it->value().size()));
        // A header that is present but blank falls through to the next name.
        if (!id.empty()) {
            c.clientId = std::move(id);
            break;
        }
    }
    if (auto it = headers.find("X-Client-Secret"); it != headers.end()) {
        c.secret = trim(std::string_view(it->value().data(), it->value().size()));
    }
    return c;
}

}  // namespace velkor::broker
