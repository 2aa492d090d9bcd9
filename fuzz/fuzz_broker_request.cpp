// Whole requests to the broker's router, from an agent, a viewer, a stranger or nobody:
// any method, target, headers and body get a JSON answer (or none) below 500, and a streamed answer
// delivers exactly the size it announced.
//
// Input: one byte choosing the caller, one choosing the method, then the target up to the first
// line break and the body after it. In target and body "{A}", "{V}" and "{S}" stand for the
// agent's ID, the viewer's ID and the last session ID the broker gave out, so the fuzzer reaches
// the session and signal handlers. Long polls are cut to no wait.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "asio.h"
#include "broker_state.h"
#include "config.h"
#include "db_pool.h"
#include "request_target.h"
#include "router.h"
#include "sqlite_store.h"

namespace {

using namespace velkor::broker;

struct Identity {
    std::string id;
    std::string secret;
};

struct World {
    asio::io_context io;
    Config config;
    std::unique_ptr<DbPool> db;
    std::unique_ptr<BrokerState> state;
    Identity agent, viewer;
    std::string lastSession;

    World() {
        auto dir = std::filesystem::temp_directory_path() / ("velkor-fuzz-broker-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto opened = SqliteStore::open(dir / "broker.db");
        if (!opened.ok()) std::abort();
        std::vector<std::unique_ptr<Store>> stores;
        stores.push_back(std::move(*opened));
        db = std::make_unique<DbPool>(std::move(stores), io.get_executor());
        db->start();
        config.registerRatePerMinute = 0;  // unlimited: the fuzzer registers and opens sessions freely
        config.sessionRatePerMinute = 0;
        config.turnUrls = {"turn:127.0.0.1:3478?transport=udp"};  // else /turn answers 503 by design
        state = std::make_unique<BrokerState>(config, *db, false, io.get_executor(), "turn-secret");
        agent = registerClient("agent");
        viewer = registerClient("viewer");
    }

    Identity registerClient(const std::string& role) {
        Request req{http::verb::post, "/api/v1/client/register", 11};
        req.body() = nlohmann::json{{"role", role}, {"machine_id", "fuzz-" + role}}.dump();
        auto res = run(req);
        auto j = nlohmann::json::parse(res.body, nullptr, false);
        if (res.status != http::status::ok || j.is_discarded()) std::abort();
        return {j["client"]["id"].get<std::string>(), j["client_secret"].get<std::string>()};
    }

    Response run(const Request& req) {
        RequestContext ctx{req, "127.0.0.1", {}, {}, false, {}};
        if (!parseTarget(req.target(), ctx.path, ctx.query)) return errorResponse(http::status::bad_request, "target");
        ctx.query.erase("wait_ms");
        Response out;
        asio::co_spawn(io, route(*state, ctx), [&out](std::exception_ptr e, Response r) {
            if (e) std::abort();  // a handler let an exception escape
            out = std::move(r);
        });
        io.restart();
        io.run();
        return out;
    }
};

std::string substitute(std::string text, const World& w) {
    const std::pair<std::string_view, const std::string*> tokens[] = {
        {"{A}", &w.agent.id}, {"{V}", &w.viewer.id}, {"{S}", &w.lastSession}};
    for (const auto& [token, value] : tokens) {
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value->size())) {
            text.replace(at, token.size(), *value);
        }
    }
    return text;
}

std::string drain(BodySource& source) {
    std::string all, piece;
    for (;;) {
        source.next(piece, 4096);
        if (piece.empty()) return all;
        all += piece;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size < 2) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    static constexpr http::verb kMethods[] = {http::verb::get, http::verb::post, http::verb::put,
                                              http::verb::delete_, http::verb::options};
    const size_t eol = rest.find('\n');
    std::string target = substitute(std::string(rest.substr(0, eol)), w);
    if (target.empty() || target.find_first_of("\r\n") != std::string::npos) return 0;

    Request req;
    req.method(kMethods[data[1] % std::size(kMethods)]);
    try {
        req.target(target);
    } catch (...) {
        return 0;  // Beast refuses targets no client could have sent
    }
    if (eol != std::string_view::npos) req.body() = substitute(std::string(rest.substr(eol + 1)), w);
    const Identity stranger{"999999", std::string(64, 'a')};
    const Identity* caller[] = {nullptr, &w.agent, &w.viewer, &stranger};
    if (const Identity* c = caller[data[0] % 4]) {
        req.set(data[0] & 4 ? "X-Agent-ID" : "X-Client-ID", c->id);
        req.set("X-Client-Secret", c->secret);
    }
    req.prepare_payload();

    Response res = w.run(req);
    if (static_cast<unsigned>(res.status) >= 500) std::abort();
    std::string body = res.stream ? drain(*res.stream) : res.body;
    if (res.stream && body.size() != res.stream->size()) std::abort();
    if (res.file.empty() && res.status != http::status::no_content) {
        auto j = nlohmann::json::parse(body, nullptr, false);
        if (j.is_discarded()) std::abort();
        if (auto it = j.find("session_id"); it != j.end() && it->is_string()) w.lastSession = *it;
        if (auto it = j.find("session"); it != j.end() && it->is_object() && it->contains("id") && (*it)["id"].is_string()) {
            w.lastSession = (*it)["id"];
        }
    }
    return 0;
}
