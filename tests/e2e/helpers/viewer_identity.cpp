// Stores a viewer identity (ID and protected secret) in the configuration of the current
// user's folders, as a viewer that connected before would have left it:
//   e2e_viewer_identity <broker> <viewer ID> <secret>
#include <cstdio>

#include "system/config.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: e2e_viewer_identity <broker> <viewer ID> <secret>\n");
        return 2;
    }
    auto st = velkor::persistViewerSecret(argv[1], "operator", "e2e-operator", argv[2], argv[3], "");
    if (!st.ok()) {
        std::fprintf(stderr, "store viewer identity: %s\n", st.error().text().c_str());
        return 1;
    }
    return 0;
}
