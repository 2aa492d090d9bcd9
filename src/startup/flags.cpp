/*
 * Parses the command line against the kFlags table in one pass: each argument is split into
 * dashes, name and optional "=value", looked up, and then sets gui, takes its value from itself or
 * the next argument, or ends the parse with help or an error. usageText lists the same table, so a
 * flag added to kFlags also needs a branch in assign to take effect.
 */
#include "startup/flags.h"

#include <algorithm>

#include "core/strings.h"

namespace velkor {
namespace {

struct flagDef {
    const char* name;
    bool boolean;
    const char* help;
};

// Alphabetical, as the usage lists them.
constexpr flagDef kFlags[] = {
    {"broker", false, "Broker base URL"},
    {"gui", true, "Run desktop UI"},
    {"machine-id", false, "Override machine ID (optional)"},
    {"name", false, "Display name"},
    {"password-file", false,
     "Headless mode: file holding an access password that viewers must send (optional; without it every session is "
     "accepted)"},
    {"secret", false, "Client secret (optional, can be set via VELKOR_CLIENT_SECRET)"},
};

const flagDef* findFlag(const std::string& name) {
    for (const auto& f : kFlags) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

bool parseBool(const std::string& s, bool& out) {
    // Only these twelve spellings parse; "yes" or "on" are errors.
    static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
    static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
    for (const char* t : kTrue) {
        // The comma expression stores the value and then answers true.
        if (s == t) return out = true, true;
    }
    for (const char* f : kFalse) {
        if (s == f) return out = false, true;
    }
    return false;
}

// Names not listed here, gui included, leave the values unchanged; a repeated flag overwrites the
// earlier value.
void assign(commandLine& cl, const std::string& name, const std::string& value) {
    if (name == "broker") cl.broker = value;
    else if (name == "name") cl.name = value;
    else if (name == "machine-id") cl.machineID = value;
    else if (name == "secret") cl.secret = value;
    else if (name == "password-file") cl.passwordFile = value;
}

}  // namespace

flagParse parseCommandLine(const std::vector<std::string>& args, const std::string& defaultBroker) {
    flagParse r;
    r.values.broker = defaultBroker;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        // Example: in "-name a b -gui", parsing stops at "b", so -gui is never seen.
        if (s.size() < 2 || s[0] != '-') break;
        size_t dashes = 1;
        if (s[1] == '-') {
            dashes = 2;
            if (s.size() == 2) break;  // "--" ends the flags
        }
        std::string name = s.substr(dashes);
        // Three dashes, as in "---x", or a name starting with "=", as in "-=x", is a syntax error.
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            r.outcome = flagParse::Outcome::error;
            r.error = "bad flag syntax: " + s;
            return r;
        }
        std::string value;
        bool hasValue = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const flagDef* def = findFlag(name);
        if (!def) {
            // help and h answer help only because they are not in kFlags; "-help=x" answers help
            // too.
            if (name == "help" || name == "h") {
                r.outcome = flagParse::Outcome::help;
                return r;
            }
            r.outcome = flagParse::Outcome::error;
            r.error = "flag provided but not defined: -" + name;
            return r;
        }
        // A boolean never takes the next argument: "-gui false" sets gui true and then stops at
        // "false".
        if (def->boolean) {
            bool b = true;
            if (hasValue && !parseBool(value, b)) {
                r.outcome = flagParse::Outcome::error;
                r.error = "invalid boolean value " + goQuote(value) + " for -" + name + ": parse error";
                return r;
            }
            r.values.gui = b;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                r.outcome = flagParse::Outcome::error;
                r.error = "flag needs an argument: -" + name;
                return r;
            }
            // The next argument is taken whatever it looks like, so "-name -gui" sets name to
            // "-gui".
            value = args[++i];
        }
        assign(r.values, name, value);
    }
    return r;
}

std::string usageText(const std::string& program, const std::string& defaultBroker) {
    std::string out = "Usage of " + program + ":\n";
    for (const auto& f : kFlags) {
        out += std::string("  -") + f.name;
        if (!f.boolean) out += " string";
        out += "\n    \t";
        out += f.help;
        // Only broker shows a default, and only when one is given.
        if (std::string(f.name) == "broker" && !defaultBroker.empty()) out += " (default " + goQuote(defaultBroker) + ")";
        out += "\n";
    }
    return out;
}

}  // namespace velkor
