#pragma once
// What brokers sharing one database need from it beyond Store. Each broker keeps its own
// in-memory view (clients, open sessions, mailboxes) and learns of the others' changes through
// change events (peer_events.h) plus the calls below:
//
// - signals of one session are stored in commit order (each insert takes the session's row
//   lock before its id is drawn), so a reader that saw signal N has seen every earlier one;
//   appendSignalCounted answers the signal's position in its session, which tells the poster
//   whether signals committed by other brokers are missing from its mailbox;
// - the viewer's activity (for the idle timeout) is written in batches and read back before a
//   broker finishes a session as idle;
// - rate-limit buckets live in the database, so a limit holds whichever broker is asked.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "model.h"

namespace velkor::broker {

class SharedStore {
public:
    virtual ~SharedStore() = default;

    // This broker's name in change events (random, new at every start).
    virtual const std::string& instanceId() const = 0;
    // The connection string, for the connection that listens for change events.
    virtual const std::string& conninfo() const = 0;

    // Stores a signal, sets its id and answers its position in its session (1 for the first);
    // answers 0, storing nothing, when the session is not open (another broker ended it).
    virtual Result<int64_t> appendSignalCounted(Signal& s) = 0;
    // Signals of a session with an id above `afterId`, oldest first.
    virtual Result<std::vector<Signal>> loadSignalsAfter(const std::string& sessionId, int64_t afterId) = 0;

    // Moves the sessions' last viewer activity forward (never back).
    virtual Status saveActivity(const std::vector<std::pair<std::string, int64_t>>& activity) = 0;
    // A session's last viewer activity as stored (0 when none was saved or there is no session).
    virtual Result<int64_t> activity(const std::string& sessionId) = 0;

    // Takes one token from the bucket (`kind`, `key`), refilled at `perMinute` up to `burst`
    // with the database's clock. Answers the tokens left when one was taken, or a negative
    // number (minus the fraction of a token missing) when the bucket was empty.
    virtual Result<double> takeRateToken(const std::string& kind, const std::string& key, double burst,
                                         double perMinute) = 0;
    // Removes the buckets of `kind` that are full again.
    virtual Status pruneRateBuckets(const std::string& kind, double burst, double perMinute) = 0;
};

}  // namespace velkor::broker
