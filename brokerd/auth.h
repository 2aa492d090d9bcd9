#pragma once
// Client secrets and the credentials a request carries.
//
// A request proves who it is with X-Client-Secret plus one identity header: X-Client-ID, else
// X-Agent-ID, else X-Viewer-ID (the first one present and non-blank names the caller).
// Secrets are 256 random bits; only their SHA-256 is stored and comparisons take constant time.
#include <string>
#include <string_view>

#include "core/error.h"
#include "model.h"

namespace velkor::broker {

struct Credentials {
    std::string clientId;  // empty when no identity header names one
    std::string secret;    // empty when missing
};

// Header lookup: answers the value of a header, or an empty text.
template <class Fields>
Credentials credentialsFrom(const Fields& headers);

// A fresh secret as 64 lower-case hex digits.
Result<std::string> newClientSecret();
std::string hashSecret(std::string_view secret);
bool secretMatches(const Client& c, std::string_view secret);

}  // namespace velkor::broker

#include "auth_impl.h"
