// velkor-broker: the rendezvous and signalling server for agents and viewers.
#include <cstdio>
#include <string>
#include <vector>

#include "admin.h"
#include "config.h"
#include "publish.h"
#include "server.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "admin") return velkor::broker::runAdmin({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "update-keygen") return velkor::broker::runUpdateKeygen({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "publish-update") return velkor::broker::runPublishUpdate({args.begin() + 1, args.end()});
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::fputs(velkor::broker::usageText().c_str(), stdout);
        return 0;
    }
    auto cfg = velkor::broker::parseConfig(args);
    if (!cfg) {
        std::fprintf(stderr, "velkor-broker: %s\n\n%s", cfg.error().what(), velkor::broker::usageText().c_str());
        return 2;
    }
    try {
        return velkor::broker::runServer(cfg.value());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velkor-broker: fatal: %s\n", e.what());
        return 1;
    }
}
