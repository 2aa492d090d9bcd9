#include "webrtc/ice_url.h"

#include "core/strings.h"

namespace velkor::webrtc {
namespace {

struct ParsedUrl {
    std::string scheme;  // "stun", "turn", "turns"
    std::string host;    // as written, brackets kept for IPv6
    std::string port;
    std::string query;  // without "?"
};

bool allDigits(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return std::stoi(std::string(s)) > 0 && std::stoi(std::string(s)) <= 65535;
}

Result<ParsedUrl> parse(std::string_view url) {
    std::string u = trim(url);
    auto colon = u.find(':');
    if (colon == std::string::npos) return Error("ice server url " + goQuote(u) + ": no scheme");
    ParsedUrl p;
    p.scheme = toLower(u.substr(0, colon));
    std::string rest = u.substr(colon + 1);
    if (startsWith(rest, "//")) rest = rest.substr(2);  // already in the URI form
    if (rest.find('@') != std::string::npos)
        return Error("ice server url " + goQuote(u) + ": credentials belong in username/credential");
    if (auto q = rest.find('?'); q != std::string::npos) {
        p.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    if (startsWith(rest, "[")) {
        auto close = rest.find(']');
        if (close == std::string::npos) return Error("ice server url " + goQuote(u) + ": bad IPv6 host");
        p.host = rest.substr(0, close + 1);
        rest = rest.substr(close + 1);
        if (startsWith(rest, ":")) p.port = rest.substr(1);
        else if (!rest.empty()) return Error("ice server url " + goQuote(u) + ": bad host");
    } else if (auto pc = rest.rfind(':'); pc != std::string::npos) {
        p.host = rest.substr(0, pc);
        p.port = rest.substr(pc + 1);
    } else {
        p.host = rest;
    }
    if (p.host.empty() || p.host.find_first_of("/ \t") != std::string::npos)
        return Error("ice server url " + goQuote(u) + ": bad host");
    if (!p.port.empty() && !allDigits(p.port)) return Error("ice server url " + goQuote(u) + ": bad port");
    return p;
}

}  // namespace

std::string percentEncode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    for (unsigned char c : s) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Result<std::string> stunServerUrl(std::string_view url) {
    auto p = parse(url);
    if (!p) return p.error();
    if (p->scheme != "stun") return Error("ice server url " + goQuote(trim(url)) + ": not a stun url");
    return "stun://" + p->host + ":" + (p->port.empty() ? "3478" : p->port);
}

Result<std::string> turnServerUrl(std::string_view url, std::string_view username, std::string_view credential) {
    auto p = parse(url);
    if (!p) return p.error();
    if (p->scheme != "turn" && p->scheme != "turns")
        return Error("ice server url " + goQuote(trim(url)) + ": not a turn url");
    if (username.empty() || credential.empty())
        return Error("ice server url " + goQuote(trim(url)) + ": turn needs a username and a credential");
    std::string port = p->port.empty() ? (p->scheme == "turns" ? "5349" : "3478") : p->port;
    std::string out = p->scheme + "://" + percentEncode(username) + ":" + percentEncode(credential) + "@" + p->host +
                      ":" + port;
    if (!p->query.empty()) {
        // Only the transport parameter means anything to the ICE agent.
        for (const auto& kv : split(p->query, "&")) {
            std::string k = toLower(kv.substr(0, kv.find('=')));
            if (k != "transport") continue;
            std::string v = toLower(kv.find('=') == std::string::npos ? "" : kv.substr(kv.find('=') + 1));
            if (v != "udp" && v != "tcp")
                return Error("ice server url " + goQuote(trim(url)) + ": unknown transport " + goQuote(v));
            out += "?transport=" + v;
        }
    }
    return out;
}

}  // namespace velkor::webrtc
