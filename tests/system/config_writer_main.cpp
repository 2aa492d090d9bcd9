// Helper process for the concurrency test: appends one character per update, N times.
#include <cstdlib>
#include <string>

#include "system/config.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int n = std::atoi(argv[1]);
    char mark = argv[2][0];
    for (int i = 0; i < n; ++i) {
        if (!velkor::updateConfig([mark](velkor::appConfig& c) { c.profileNickname += mark; }).ok()) return 1;
    }
    return 0;
}
