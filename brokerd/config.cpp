/*
 * Turns command-line flags and an optional settings file into one Config. parseConfig first sorts
 * the arguments: it keeps the --config path aside and collects every other flag without applying
 * it. It then applies the file's lines and, after them, the flags, all through applySetting, so a
 * flag overrides the same setting from the file. applySetting checks each value against its
 * setting's rules and writes one Config field. knownSettings is both the list of flag names
 * parseConfig accepts and the source of the help lines that usageText prints.
 */
#include "config.h"

#include <charconv>
#include <fstream>
#include <map>
#include <optional>

#include "core/fs.h"
#include "core/strings.h"
#include "pg_db.h"

namespace velkor::broker {
namespace {

// One setting as it came in, before it is applied: name without dashes and its value.
using Setting = std::pair<std::string, std::string>;

// Built once, on the first call, as a function-local static. Keys are flag names without dashes,
// and each value is help text that starts with the value's placeholder. Because it is a std::map,
// usageText lists the flags in alphabetical order. Names read from a file are never checked
// against this table: applySetting alone decides which of them are known.
const std::map<std::string, std::string>& knownSettings() {
    static const std::map<std::string, std::string> known = {
        {"config", "FILE        settings file (name = value lines)"},
        {"listen", "HOST:PORT   address to listen on (default 127.0.0.1:8480)"},
        {"data", "DIR         data folder for the database (default ./velkor-broker-data)"},
        {"database", "URL         PostgreSQL storage shared by several brokers: postgres://USER@HOST:PORT/DB (default: SQLite in the data folder)"},
        {"database-connections", "N           PostgreSQL connections, each on a worker thread of its own (default 4; SQLite uses one)"},
        {"database-statement-timeout", "SECONDS     a PostgreSQL statement fails after this long (default 5; 0 = never)"},
        {"database-connect-timeout", "SECONDS     connecting to PostgreSQL gives up after this long, unless the URL sets connect_timeout (default 5)"},
        {"turn-url", "URL         TURN server URL handed to clients (repeatable)"},
        {"turn-secret-file", "FILE        file holding the TURN REST shared secret (coturn static-auth-secret)"},
        {"turn-ttl", "SECONDS     lifetime of issued TURN credentials (default 86400)"},
        {"pending-timeout", "SECONDS     pending sessions finish after this long (default 120; 0 = never)"},
        {"session-idle-timeout", "SECONDS     accepted sessions without signal traffic finish (default 3600; 0 = never)"},
        {"max-body", "BYTES       largest request body (default 1048576)"},
        {"max-payload", "BYTES       largest signal payload (default 786432)"},
        {"max-signals", "N           signals per session (default 1000)"},
        {"max-session-bytes", "BYTES       signal payload bytes per session (default 8388608)"},
        {"register-rate", "N           registrations per minute per address (default 60; 0 = unlimited)"},
        {"session-rate", "N           sessions per minute per viewer/agent pair (default 10; 0 = unlimited)"},
        {"presence-rate", "N           presence lookups per minute per address, after a burst of 240 (default 120; 0 = unlimited)"},
        {"write-timeout", "SECONDS     close a connection that reads nothing of an answer for this long (default 15)"},
        {"tls-cert", "FILE        PEM certificate chain: serve HTTPS"},
        {"tls-key", "FILE        PEM private key for --tls-cert"},
        {"update-manifest", "FILE        JSON update information served at /api/v1/agent/update"},
        {"update-file", "FILE        update file served at /api/v1/agent/update/file"},
        {"access-log", "FILE        access log: a file, - for standard output, off (default -)"},
    };
    return known;
}

// Succeeds only when the whole text is one number that fits T. "12s" stops at 's' and fails.
// "70000" as uint16_t fails with result_out_of_range. Empty text fails too. from_chars takes no
// leading '+' or whitespace, and an unsigned T takes no '-', so "-1" as size_t is rejected.
template <class T>
std::optional<T> parseNumber(std::string_view text) {
    T v{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string fmtLine(const std::string& path, int line, const std::string& what) {
    return "config file " + path + " line " + std::to_string(line) + ": " + what;
}

Result<std::vector<Setting>> readConfigFile(const std::string& path) {
    auto text = readFile(path);
    if (!text) return wrap("config file", text.error());
    std::vector<Setting> out;
    int lineNo = 0;
    for (const auto& raw : split(text.value(), "\n")) {
        ++lineNo;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        // The first line without '=' ends the whole read, and no setting from the file is applied.
        if (eq == std::string::npos) return Error(fmtLine(path, lineNo, "expected name = value"));
        out.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    return out;
}

// A chain of name tests, one branch per setting. The seconds, size and rate helpers parse the
// value and write the field only when it passes. An error message always names the setting as
// "--name", even when the value came from the file.
Status applySetting(Config& c, const std::string& name, const std::string& value) {
    // For example, name "max-body" with value "0" gives: --max-body: expected a positive whole
    // number: "0".
    auto bad = [&](const char* what) { return Error("--" + name + ": " + what + ": \"" + value + "\""); };
    // Accepts 0, which means "never" for some settings. Callers that need a positive value reject
    // 0 after this returns.
    auto seconds = [&](int64_t& out) -> Status {
        auto v = parseNumber<int64_t>(value);
        if (!v || *v < 0) return bad("expected a whole number of seconds");
        out = *v;
        return {};
    };
    auto size = [&](size_t& out) -> Status {
        auto v = parseNumber<size_t>(value);
        if (!v || *v == 0) return bad("expected a positive whole number");
        out = *v;
        return {};
    };
    // The value must be a whole number and is stored as a double, so "1.5" is rejected when
    // parsing stops at '.'.
    auto rate = [&](double& out) -> Status {
        auto v = parseNumber<int64_t>(value);
        if (!v || *v < 0) return bad("expected a whole number (0 = unlimited)");
        out = static_cast<double>(*v);
        return {};
    };
    if (name == "listen") {
        // The split is at the last colon, so "[::1]:8480" gives host "[::1]" and port text "8480".
        // A colon at position 0, as in ":8480", means an empty host and is rejected.
        auto colon = value.rfind(':');
        if (colon == std::string::npos || colon == 0) return bad("expected HOST:PORT");
        auto port = parseNumber<uint16_t>(std::string_view(value).substr(colon + 1));
        // The port is parsed as uint16_t, so anything above 65535 fails to parse, and port 0 is
        // refused.
        if (!port || *port == 0) return bad("expected HOST:PORT");
        c.listenHost = value.substr(0, colon);
        // Brackets are stripped only when something lies between them: "[::1]" becomes "::1".
        if (c.listenHost.size() > 2 && c.listenHost.front() == '[' && c.listenHost.back() == ']') {
            c.listenHost = c.listenHost.substr(1, c.listenHost.size() - 2);
        }
        c.listenPort = *port;
        return {};
    }
    if (name == "data") return value.empty() ? Status(bad("expected a folder")) : (c.dataDir = value, Status());
    // An empty value passes and clears any URL set earlier, so "--database=" on the command line
    // undoes a URL from the file. By the Config field's rule, that selects SQLite.
    if (name == "database") {
        // The value may hold a password: the message shows it redacted.
        if (!value.empty() && !isPostgresUrl(value)) {
            return Error("--database: expected a postgres:// or postgresql:// URL: \"" + redactConninfo(value) + "\"");
        }
        c.database = value;
        return {};
    }
    if (name == "database-connections") {
        auto v = parseNumber<int>(value);
        // The pool size is bounded to 1 to 64.
        if (!v || *v < 1 || *v > 64) return bad("expected a whole number from 1 to 64");
        c.databaseConnections = *v;
        return {};
    }
    if (name == "database-statement-timeout") return seconds(c.databaseStatementTimeoutSeconds);
    if (name == "database-connect-timeout") {
        auto st = seconds(c.databaseConnectTimeoutSeconds);
        // The field is checked only when parsing succeeded. A 0 is written first, but the error
        // makes parseConfig discard the whole Config.
        if (st && c.databaseConnectTimeoutSeconds == 0) return bad("expected a positive number of seconds");
        return st;
    }
    // Each value is appended, so repeated lines build the list.
    if (name == "turn-url") return value.empty() ? Status(bad("expected a URL")) : (c.turnUrls.push_back(value), Status());
    // Taken as given. An empty value is accepted and clears an earlier path.
    if (name == "turn-secret-file") return (c.turnSecretFile = value, Status());
    if (name == "turn-ttl") {
        auto st = seconds(c.turnTtlSeconds);
        if (st && c.turnTtlSeconds == 0) return bad("expected a positive number of seconds");
        return st;
    }
    // Here 0 is allowed and stored as given.
    if (name == "pending-timeout") return seconds(c.pendingTimeoutSeconds);
    if (name == "session-idle-timeout") return seconds(c.sessionIdleTimeoutSeconds);
    // These four byte and count limits reject 0 through the size helper.
    if (name == "max-body") return size(c.maxBodyBytes);
    if (name == "max-payload") return size(c.maxPayloadBytes);
    if (name == "max-signals") return size(c.maxSignalsPerSession);
    if (name == "max-session-bytes") return size(c.maxSessionBytes);
    // Here 0 is allowed, which the help text calls unlimited.
    if (name == "register-rate") return rate(c.registerRatePerMinute);
    if (name == "session-rate") return rate(c.sessionRatePerMinute);
    if (name == "presence-rate") return rate(c.presenceRatePerMinute);
    if (name == "write-timeout") {
        auto st = seconds(c.writeTimeoutSeconds);
        if (st && c.writeTimeoutSeconds == 0) return bad("expected a positive number of seconds");
        return st;
    }
    // Paths are stored without checking that the files exist. An empty value clears the setting.
    if (name == "tls-cert") return (c.tlsCert = value, Status());
    if (name == "tls-key") return (c.tlsKey = value, Status());
    if (name == "update-manifest") return (c.updateManifest = value, Status());
    if (name == "update-file") return (c.updateFile = value, Status());
    // Only emptiness is checked here. The meaning of "-" and "off" is left to whatever reads
    // accessLog.
    if (name == "access-log") return value.empty() ? Status(bad("expected a file, - or off")) : (c.accessLog = value, Status());
    // Reached by file lines whose name matches no branch, such as "max_body".
    return Error("unknown setting --" + name);
}

}  // namespace


// Works in two passes. The first pass validates the argument syntax and names and collects the
// values. The second builds the Config: defaults, then the file, then the flags. So if any
// argument is malformed, nothing has been read or applied yet.
Result<Config> parseConfig(const std::vector<std::string>& args) {
    std::vector<Setting> flags;
    std::string configFile;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Positional arguments and a bare "--" are refused.
        if (!startsWith(arg, "--") || arg.size() == 2) return Error("unexpected argument \"" + arg + "\"");
        std::string name = arg.substr(2), value;
        // In the "--name=value" form the value may be empty, as in "--database=".
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else {
            // The name is checked before the next argument is taken, so a misspelt flag is
            // reported as unknown rather than as missing its value. In this form the next argument
            // becomes the value as it stands.
            if (!knownSettings().contains(name)) return Error("unknown flag --" + name);
            if (i + 1 >= args.size()) return Error("--" + name + ": missing value");
            value = args[++i];
        }
        // This repeats the check for the "--name=value" form, whose name is known only now.
        if (!knownSettings().contains(name)) return Error("unknown flag --" + name);
        // If --config is given more than once, the last path is the only file read.
        if (name == "config") configFile = value;
        else flags.emplace_back(name, value);
    }

    Config c;
    if (!configFile.empty()) {
        auto fileSettings = readConfigFile(configFile);
        if (!fileSettings) return fileSettings.error();
        for (const auto& [name, value] : fileSettings.value()) {
            // A file cannot name another settings file.
            if (name == "config") return Error("config file " + configFile + ": \"config\" cannot be set in a file");
            // Errors from the file get the file's name as context. Errors from flags are returned
            // as they are, since they already name the flag.
            if (auto st = applySetting(c, name, value); !st) return wrap("config file " + configFile, st.error());
        }
    }
    // TURN URLs on the command line replace the file's list rather than adding to it.
    bool flagTurnUrls = false;
    for (const auto& [name, value] : flags) {
        // The list is cleared only before the first command-line URL. A file with a and b plus
        // flags c and d gives [c, d]. With no turn-url flag, the file's [a, b] stays.
        if (name == "turn-url" && !flagTurnUrls) {
            c.turnUrls.clear();
            flagTurnUrls = true;
        }
        if (auto st = applySetting(c, name, value); !st) return st.error();
    }
    // The check runs after all sources are merged, so the certificate may come from the file and
    // the key from a flag. Only one of the two set is an error.
    if (c.tlsCert.empty() != c.tlsKey.empty()) return Error("--tls-cert and --tls-key go together");
    return c;
}

std::string usageText() {
    std::string text =
        "usage: velkor-broker [flags]\n"
        "       velkor-broker admin [--data DIR | --database URL | --config FILE] list | delete CLIENT_ID | rotate CLIENT_ID\n"
        "       velkor-broker update-keygen --key FILE\n"
        "       velkor-broker publish-update [--data DIR | --config FILE] --file BUILD --version VERSION --key FILE\n"
        "                                    [--notes TEXT] [--url URL] [--mandatory]\n\n"
        "flags:\n";
    // Each name is padded so the help text lines up, with at least one space. "listen" gets 16
    // spaces. A name of 21 characters or more, such as "database-statement-timeout", gets exactly
    // one.
    for (const auto& [name, help] : knownSettings()) text += "  --" + name + std::string(22 - std::min<size_t>(name.size(), 21), ' ') + help + "\n";
    return text;
}

}  // namespace velkor::broker
