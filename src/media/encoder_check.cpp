/*
 * Builds the tiny test encode and runs it for each encoder through a replaceable check, then
 * splits the list into usable and dropped encoders. selectUsableEncoders starts one thread per
 * checked encoder. Each thread writes only its own slot of the result vector, and every thread is
 * joined before any slot is read. runCheck turns any exception thrown by a check into an error
 * status.
 */
#include "media/encoder_check.h"

#include <exception>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/process.h"
#include "core/strings.h"

namespace velkor::media {

std::vector<std::string> encoderTestArgs(const std::string& encoder) {
    return {"-hide_banner", "-nostdin", "-loglevel", "error", "-f",  "lavfi", "-i", "color=c=black:s=256x144:r=5",
            "-frames:v",    "2",        "-pix_fmt",  "nv12",  "-c:v", encoder, "-f", "null", "-"};
}

namespace {

// FFmpeg's first non-empty line names the root cause ("Cannot load libcuda.so.1"); the later
// ones only repeat that the encoder could not be opened.
std::string firstLine(const std::string& output) {
    for (const auto& line : split(output, "\n")) {
        std::string t = trim(line);
        if (t.empty()) continue;
        // A long first line is cut to 200 characters plus an ellipsis, which keeps the log line
        // bounded.
        if (t.size() > 200) t = t.substr(0, 200) + "...";
        return t;
    }
    return {};
}

Status runCheck(const encoderCheck& check, const std::string& exe, const std::string& encoder) {
    try {
        return check(exe, encoder);
    } catch (const std::exception& e) {
        return Error(std::string("check failed: ") + e.what());
    } catch (...) {
        return Error("check failed");
    }
}

}  // namespace

encoderCheck defaultEncoderCheck(std::chrono::milliseconds limit) {
    return [limit](const std::string& exe, const std::string& encoder) -> Status {
        std::vector<std::string> argv{exe};
        auto args = encoderTestArgs(encoder);
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = runAndCapture(argv, limit, true);
        if (!r) return wrap("start", r.error());
        if (r->timedOut) return Error(fmt::format("no result within {} ms, stopped", limit.count()));
        if (r->status.success()) return {};
        // If FFmpeg printed nothing, the cause is the status description alone.
        std::string line = firstLine(r->output);
        return Error(line.empty() ? r->status.describe() : r->status.describe() + ": " + line);
    };
}

encoderSelection selectUsableEncoders(const std::string& exe, const std::vector<std::string>& listed,
                                      const std::string& fallback, const encoderCheck& check) {
    std::vector<std::optional<Status>> results(listed.size());
    {
        std::vector<std::jthread> workers;
        workers.reserve(listed.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            if (listed[i] == fallback) continue;
            // The lambda captures by reference, so results, check, exe and listed must outlive the
            // thread. The enclosing block joins every thread before it ends, which keeps this
            // true.
            auto task = [&, i] { results[i] = runCheck(check, exe, listed[i]); };
            try {
                workers.emplace_back(task);
            } catch (const std::exception&) {
                task();  // no thread to be had: check this one in place
            }
        }
    }  // joins every check
    encoderSelection sel;
    for (size_t i = 0; i < listed.size(); ++i) {
        // An empty slot is the fallback, which was never checked, so it stays usable at its place
        // in the list.
        if (!results[i] || results[i]->ok()) sel.usable.push_back(listed[i]);
        else sel.dropped.push_back("[h264] encoder " + listed[i] + " unusable: " + results[i]->error().text());
    }
    return sel;
}

}  // namespace velkor::media
