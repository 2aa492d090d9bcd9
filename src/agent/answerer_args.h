#pragma once
// What an accepted session gets: the loop's shared HTTP client and the agent's identity.
#include <memory>
#include <string>

#include "broker/http_client.h"

namespace velkor {

struct answererArgs {
    std::shared_ptr<const HttpClient> http;
    std::string brokerURL;
    std::string sessionID;
    std::string agentID;
    std::string clientSecret;
};

}  // namespace velkor
