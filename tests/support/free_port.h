#pragma once
// Loopback port picking for tests. The port is free at the moment of the call; another process
// may still take it before the caller binds it, so callers that fail to bind should pick again.
namespace velkor::test {

// A port on 127.0.0.1 that is free for TCP.
int freeTcpPort();
// A port on 127.0.0.1 that is free for both TCP and UDP (TURN listens on both).
int freeTcpUdpPort();

}  // namespace velkor::test
