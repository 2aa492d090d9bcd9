/*
 * Writes a dropped fault to standard error once per reporting place, with the set of places
 * guarded by a process-wide mutex.
 */
#include "core/dropped_fault.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <string>

namespace velkor {

void reportDroppedFault(std::string_view where) noexcept {
    static std::mutex mu;
    static std::set<std::string, std::less<>> reported;
    const std::exception_ptr current = std::current_exception();  // keeps what() valid below
    const char* fault = "unknown fault";
    try {
        // Rethrowing lets a std::exception be caught by type to read what(); with no current
        // exception the default text stays.
        if (current) std::rethrow_exception(current);
    } catch (const std::exception& e) {
        fault = e.what();
    } catch (...) {
    }
    try {
        std::lock_guard lk(mu);
        // A place seen before returns here without printing.
        if (reported.count(where)) return;
        reported.emplace(where);
    } catch (...) {
        // Out of memory while remembering the place: report it anyway.
    }
    std::fprintf(stderr, "velkor: %.*s: %s (dropped)\n", int(where.size()), where.data(), fault);
}

}  // namespace velkor
