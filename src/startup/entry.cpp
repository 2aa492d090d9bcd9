/*
 * Runs the process from raw argv: parses flags, answers help or errors directly, loads
 * configuration and resolves identity values, then hands off to the desktop hook or to headless
 * mode with those values.
 */
#include "startup/entry.h"

#include <cstdio>
#include <filesystem>

#include "startup/flags.h"
#include "startup/headless_gate.h"
#include "startup/resolve_values.h"
#include "system/config.h"

namespace velkor {
namespace {

int desktopUnavailable(const startupValues&) {
    std::fputs("velkor: the desktop is not part of this build; start the headless agent with -name <display name>\n",
               stderr);
    return 1;
}

}  // namespace

entryOutcome runEntry(const std::vector<std::string>& argv, const entryHooks& hooks) {
    // Only the file name of argv[0] names the program in the usage; an empty argv uses "velkor"
    // and gives no arguments.
    std::string program = argv.empty() ? "velkor" : std::filesystem::path(argv[0]).filename().string();
    std::vector<std::string> args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());

    flagParse parsed = parseCommandLine(args, hooks.defaultBroker);
    if (parsed.outcome == flagParse::Outcome::help) {
        std::fputs(usageText(program, hooks.defaultBroker).c_str(), stdout);
        std::fflush(stdout);
        return {0};
    }
    if (parsed.outcome == flagParse::Outcome::error) {
        std::fputs((parsed.error + "\n" + usageText(program, hooks.defaultBroker)).c_str(), stderr);
        return {2};
    }

    // Desktop mode depends on the raw arguments, so "--" alone or a plain word still means
    // headless.
    const bool guiRequested = args.empty() || parsed.values.gui;
    auto loaded = loadConfig();
    // A configuration that fails to load is replaced by defaults and the start goes on.
    appConfig cfg = loaded.ok() ? *loaded : appConfig{};
    startupValues values = resolveStartupValues(parsed.values, cfg, systemStartupSources());
    rewriteStoredMachineID(cfg, values.baseMachineID);

    if (guiRequested) {
        int code = hooks.runDesktop ? hooks.runDesktop(values) : desktopUnavailable(values);
        return {code};
    }

    headlessOptions opts;
    if (!parsed.values.passwordFile.empty()) {
        auto password = readPasswordFile(parsed.values.passwordFile);
        // An unreadable password file ends the start with exit code 2 before headless mode runs.
        if (!password.ok()) {
            std::fputs(("velkor: " + password.error().text() + "\n").c_str(), stderr);
            return {2};
        }
        opts.accessPassword = *password;
    }
    opts.brokerURL = values.brokerURL;
    opts.name = values.name;
    opts.machineID = values.machineID;
    opts.clientSecret = values.clientSecret;
    opts.runSession = hooks.runHeadlessSession;
    opts.warmUp = hooks.warmUpHeadless;
    return {runHeadless(opts).exitCode};
}

}  // namespace velkor
