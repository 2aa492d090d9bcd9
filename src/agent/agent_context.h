#pragma once
// What the sessions of one agent share on this machine: the desktop they show and control (on
// X11 one display), with its geometry, JPEG capturer, input injection and clipboard. The entry
// creates one (the headless loop, the desktop's runtime), hands it to every session it runs and
// destroys it after the last one has ended; the connections open when a session first needs
// them and close with the context. Two contexts on two displays share nothing.
#include <memory>
#include <string>

#include "agent/session_ports.h"

namespace velkor {

struct AgentContextState;

class AgentContext {
public:
    // `displayName` empty: $DISPLAY.
    explicit AgentContext(std::string displayName = "");
    ~AgentContext();
    AgentContext(const AgentContext&) = delete;
    AgentContext& operator=(const AgentContext&) = delete;

    const std::string& displayName() const;
    // The ports of a session bound to this context's desktop and services. What they use stays
    // alive while a session still holds them.
    std::shared_ptr<const SessionMedia> sessionMedia() const;

private:
    std::shared_ptr<AgentContextState> state_;
    std::shared_ptr<const SessionMedia> media_;
};

}  // namespace velkor
