#pragma once
// The command line: -gui, -broker, -name, -machine-id, -secret, -password-file.
//
// Flags take one or two dashes and their value after "=" or as the next argument; a boolean
// flag alone means true. Parsing stops at the first argument that is not a flag or after "--";
// that argument and everything after it are ignored.
#include <string>
#include <vector>

namespace velkor {

struct commandLine {
    bool gui = false;
    std::string broker;
    std::string name;
    std::string machineID;
    std::string secret;
    std::string passwordFile;  // headless mode's access password (off when empty)
};

struct flagParse {
    enum class Outcome { ok, help, error };
    Outcome outcome = Outcome::ok;
    commandLine values;
    std::string error;  // for Outcome::error, e.g. "flag provided but not defined: -x"
};

// `args` without the program path.
flagParse parseCommandLine(const std::vector<std::string>& args, const std::string& defaultBroker);
// "Usage of <program>:" and each flag with its help text and default, one block per flag.
std::string usageText(const std::string& program, const std::string& defaultBroker);

}  // namespace velkor
