// The script bridge's registry: argument checks, where operations run, the 54 bindings and the
// page shim; plus the page assembly and the window geometry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

#include "desktop/bindings.h"
#include "desktop/bridge_table.h"
#include "desktop/page_assets.h"
#include "desktop/placement.h"
#include "support/scoped_env.h"
#include "system/config.h"
#include "system/paths.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using A = argKind;

TEST(BridgeArgs, KindsAndCountsAreChecked) {
    struct Case {
        std::vector<argKind> kinds;
        const char* json;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {{}, "[]", ""},
        {{A::text}, R"(["x"])", ""},
        {{A::text, A::boolean}, R"(["x",true])", ""},
        {{A::text, A::integer, A::integer}, R"(["s",9007199254740991,-5])", ""},
        {{A::integer}, "[3.0]", ""},
        {{A::textList}, R"([["a","b"]])", ""},
        {{A::textList}, "[[]]", ""},
        {{}, R"(["x"])", "goapi_f: expected 0 arguments, got 1"},
        {{A::text}, "[]", "goapi_f: expected 1 argument, got 0"},
        {{A::text, A::text}, R"(["x"])", "goapi_f: expected 2 arguments, got 1"},
        {{A::text}, "[1]", "goapi_f: argument 1: expected a string, got number"},
        {{A::text}, "[null]", "goapi_f: argument 1: expected a string, got null"},
        {{A::integer}, "[1.5]", "goapi_f: argument 1: expected an integer, got number"},
        {{A::integer}, R"(["1"])", "goapi_f: argument 1: expected an integer, got string"},
        {{A::boolean}, "[0]", "goapi_f: argument 1: expected a boolean, got number"},
        {{A::textList}, R"([["a",1]])", "goapi_f: argument 1: expected a list of strings, got array"},
        {{A::text}, R"({"a":1})", "goapi_f: arguments are not a JSON array"},
        {{A::text}, "[", "goapi_f: arguments are not a JSON array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = checkBridgeArgs("goapi_f", c.kinds, c.json);
        if (*c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        }
    }
}

TEST(BridgeRegistry, MismatchRejectsWithoutRunningTheOperation) {
    int runs = 0;
    bridgeRegistry reg;
    reg.add({"goapi_f", "F", {A::text}, bridgeRuns::ui, [&](const bridgeArgs& a) {
                 ++runs;
                 return bridgeReply::of("got " + a.text(0));
             }, {}});
    auto bad = reg.call("goapi_f", "[1]", {}, {});
    EXPECT_EQ(bad.kind, bridgeRegistry::outcome::rejected);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(bridgeEnvelope(bad), R"({"error":"goapi_f: argument 1: expected a string, got number"})");
    auto good = reg.call("goapi_f", R"(["x"])", {}, {});
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(bridgeEnvelope(good), R"({"ok":true,"value":"got x"})");
    EXPECT_EQ(reg.call("goapi_nothing", "[]", {}, {}).kind, bridgeRegistry::outcome::rejected);
}

TEST(BridgeRegistry, TasksRunOnTheRunnerAndLaterOperationsSettleLater) {
    bridgeRegistry reg;
    int taskRuns = 0;
    reg.add({"goapi_t", "", {A::text}, bridgeRuns::task, [&](const bridgeArgs&) {
                 ++taskRuns;
                 return bridgeReply::of("ignored");
             }, {}});
    bridgeDone saved;
    reg.add({"goapi_l", "", {}, bridgeRuns::later, {}, [&](const bridgeArgs&, bridgeDone done) { saved = done; }});

    std::vector<std::function<void()>> queued;
    auto runner = [&](std::function<void()> fn) { queued.push_back(std::move(fn)); };
    auto t = reg.call("goapi_t", R"(["x"])", runner, {});
    EXPECT_EQ(bridgeEnvelope(t), R"({"ok":true})");
    EXPECT_EQ(taskRuns, 0);
    ASSERT_EQ(queued.size(), 1u);
    queued[0]();
    EXPECT_EQ(taskRuns, 1);

    std::string answer;
    auto l = reg.call("goapi_l", "[]", runner, [&](bridgeReply r) { answer = bridgeReplyEnvelope(r); });
    EXPECT_EQ(bridgeEnvelope(l, 7), R"({"pending":7})");
    ASSERT_TRUE(saved);
    saved(bridgeReply::of("[]"));
    EXPECT_EQ(answer, R"({"ok":true,"value":"[]"})");
}

// The page's names, in registration order, and the goapi keys ("" for none).
const std::vector<std::pair<std::string, std::string>> kExpected = {
    {"goapi_close", "Close"}, {"goapi_shutdown", ""}, {"goapi_force_exit", ""}, {"goapi_connect", "Connect"},
    {"goapi_connect_pwd", "Connect_pwd"}, {"goapi_finish", "Finish"}, {"goapi_drag", "Drag"},
    {"goapi_log_client", "Log_client"}, {"goapi_input", ""}, {"goapi_close_session", ""},
    {"goapi_set_active_session", ""}, {"goapi_toggle_compact", "ToggleCompact"},
    {"goapi_close_choice", "Close_choice"}, {"goapi_minimize", "Minimize"}, {"goapi_copy_logs", "Copy_logs"},
    {"goapi_save_logs", "Save_logs"}, {"goapi_addressbook_load", "Addressbook_load"},
    {"goapi_addressbook_save", "Addressbook_save"}, {"goapi_recording_start", "Recording_start"},
    {"goapi_recording_append", "Recording_append"}, {"goapi_recording_finish", "Recording_finish"},
    {"goapi_recording_preview", "Recording_preview"}, {"goapi_recording_cancel", "Recording_cancel"},
    {"goapi_recordings_list", "Recordings_list"}, {"goapi_recordings_delete", "Recordings_delete"},
    {"goapi_recordings_rename", "Recordings_rename"}, {"goapi_file_list", "File_list"},
    {"goapi_file_read_open", "File_read_open"}, {"goapi_file_read_chunk", "File_read_chunk"},
    {"goapi_file_read_close", "File_read_close"}, {"goapi_file_write_open", "File_write_open"},
    {"goapi_file_write_chunk", "File_write_chunk"}, {"goapi_file_write_close", "File_write_close"},
    {"goapi_file_delete", "File_delete"}, {"goapi_file_rename", "File_rename"}, {"goapi_file_stat", "File_stat"},
    {"goapi_file_mkdir", "File_mkdir"}, {"goapi_clipboard_get", "Clipboard_get"},
    {"goapi_clipboard_set", "Clipboard_set"}, {"goapi_clipboard_temp_dir", "Clipboard_temp_dir"},
    {"goapi_screenshot_save", "Screenshot_save"}, {"goapi_update_agent", ""},
    {"goapi_accept_pending", "Accept_pending"}, {"goapi_reject_pending", "Reject_pending"},
    {"goapi_set_password", "Set_password"}, {"goapi_send_auth", "Send_auth"}, {"goapi_set_codec", "Set_codec"},
    {"goapi_profile_load", "Profile_load"}, {"goapi_profile_save", "Profile_save"},
    {"goapi_profile_avatar_save", "Profile_avatar_save"}, {"goapi_set_debug_logs", "Set_debug_logs"},
    {"goapi_webrtc_turn", "Webrtc_turn"}, {"goapi_webrtc_get_signals", "Webrtc_get_signals"},
    {"goapi_webrtc_post_signal", "Webrtc_post_signal"},
};

class GuiBindings : public ::testing::Test {
protected:
    void SetUp() override { testing::isolateUserFolders(env_, dir_.path()); }
    velkor::test::TempDir dir_;
    testing::ScopedEnv env_;
    guiApp app_{"demo"};
};

TEST_F(GuiBindings, FiftyFourNamesInOrderWithFortyEightKeys) {
    bindingDeps deps;
    deps.app = &app_;
    auto reg = makeGuiBindings(deps);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& b : reg.bindings()) got.emplace_back(b.name, b.key);
    EXPECT_EQ(got, kExpected);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](auto& p) { return !p.second.empty(); }), 48);

    std::string shim = bridgeShimScript(reg, "velkorHost");
    size_t at = 0;
    for (const auto& [name, key] : kExpected) {
        auto pos = shim.find('"' + name + '"', at);
        ASSERT_NE(pos, std::string::npos) << name;
        at = pos;
    }
    EXPECT_THAT(shim, ::testing::HasSubstr(R"(["Webrtc_post_signal","goapi_webrtc_post_signal"])"));
}

TEST_F(GuiBindings, OperationsTrimAndAnswerInTheirConventions) {
    std::vector<bool> shown;
    guiPorts ports;
    ports.showWindow = [&](bool s) { shown.push_back(s); };
    app_.setPorts(ports);
    std::vector<std::function<void()>> tasks;
    bindingDeps deps;
    deps.app = &app_;
    deps.runTask = [&](std::function<void()> fn) { tasks.push_back(std::move(fn)); };
    auto reg = makeGuiBindings(deps);
    // "later" answers may come from another thread (the console's ordered worker for posts).
    auto call = [&](const char* name, const char* args) {
        auto later = std::make_shared<std::promise<std::string>>();
        auto o = reg.call(name, args, deps.runTask, [later](bridgeReply r) { later->set_value(r.text); });
        for (auto& t : tasks) t();
        tasks.clear();
        if (o.kind != bridgeRegistry::outcome::pending) return o.reply.text;
        auto f = later->get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        return f.get();
    };

    call("goapi_close_choice", R"([" TRAY ",false])");
    EXPECT_EQ(shown, std::vector<bool>{false});
    EXPECT_FALSE(app_.shuttingDown());

    call("goapi_set_codec", R"([" base64 "])");
    EXPECT_EQ(app_.codec(), "base64");

    EXPECT_EQ(call("goapi_set_password", R"(["Abcdef1!","Abcdef1!"])"), "ok");
    EXPECT_EQ(call("goapi_webrtc_get_signals", R"(["sid",0,15000])"), "[]");
    EXPECT_EQ(call("goapi_webrtc_turn", "[]"), R"({"error":"no viewer"})");
    EXPECT_EQ(call("goapi_webrtc_post_signal", R"(["sid"," ","{}"])"), "bad args");
    EXPECT_EQ(call("goapi_webrtc_post_signal", R"(["sid","ice","{}"])"), "no viewer");
    call("goapi_send_auth", R"(["sid","pw"])");  // no viewer runtime: nothing
    call("goapi_set_active_session", R"([" s-1 "])");
    EXPECT_EQ(app_.viewer().activeSessionID(), "s-1");
    EXPECT_EQ(app_.stateCopy().session_id, "s-1");
    call("goapi_connect", R"(["   "])");  // a blank ID changes nothing
    EXPECT_EQ(app_.stateCopy().viewer_status, "");
    EXPECT_EQ(call("goapi_update_agent", "[]"), "Ссылка на обновление не задана");
    EXPECT_EQ(call("goapi_clipboard_get", "[]"), R"({"error":"clipboard unavailable"})");
    // The address book: none yet, then what was saved, cleaned, in the configuration folder.
    EXPECT_EQ(nlohmann::json::parse(call("goapi_addressbook_load", "[]")),
              nlohmann::json::parse(R"({"version":1,"folders":[],"agents":[]})"));
    EXPECT_EQ(call("goapi_addressbook_save", R"([" "])"), R"({"error":"empty payload"})");
    EXPECT_EQ(call("goapi_addressbook_save", R"(["{\"agents\":[{\"id\":\" 123456 \"}]}"])"), R"({"ok":true})");
    auto book = nlohmann::json::parse(call("goapi_addressbook_load", "[]"));
    EXPECT_EQ(book["agents"], nlohmann::json::parse(R"([{"id":"123456"}])"));
    EXPECT_TRUE(std::filesystem::exists(configDir() / "addressbook.json"));

    auto before = app_.lastLogs(0).size();
    call("goapi_log_client", R"(["quiet"])");
    EXPECT_EQ(app_.lastLogs(0).size(), before);  // silent while debug logging is off
    call("goapi_input", R"(["{}"])");
    EXPECT_EQ(app_.lastLogs(0).size(), before);  // no viewer session: nothing, not even a line
    call("goapi_set_debug_logs", "[true]");
    call("goapi_log_client", R"(["loud"])");
    EXPECT_THAT(app_.lastLogs(1), ::testing::ElementsAre(::testing::EndsWith("] loud")));

    auto list = nlohmann::json::parse(call("goapi_file_list", ("[\"" + dir_.path().string() + "\"]").c_str()));
    EXPECT_FALSE(list.contains("error")) << list.dump();

    // The operator profile reaches the configuration and comes back.
    EXPECT_EQ(call("goapi_profile_save", R"([""])"), "Пустые данные");
    EXPECT_EQ(call("goapi_profile_save", R"(["{\"first_name\":\" Анна \",\"nickname\":\"anna\"}"])"), "ok");
    EXPECT_EQ(loadConfig()->profileFirstName, "Анна");
    EXPECT_EQ(call("goapi_profile_avatar_save", R"(["data:image/png,x"])"), "Некорректный формат");
    EXPECT_EQ(call("goapi_profile_avatar_save", R"(["data:image/png;base64,eHl6"])"), "ok");
    auto profile = nlohmann::json::parse(call("goapi_profile_load", "[]"));
    EXPECT_EQ(profile["first_name"], "Анна");
    EXPECT_EQ(profile["nickname"], "anna");
    EXPECT_EQ(profile["avatar_data"], "data:image/png;base64,eHl6");
}

TEST(PageAssembly, EveryPlaceholderIsReplaced) {
    std::string page;
    for (const auto& p : kMainPagePictures) page += std::string("<img src=\"") + p.placeholder + "\">" + p.placeholder;
    std::string html = buildHTML(page, [](std::string_view file) { return "data:image/png;base64," + std::string(file); });
    EXPECT_EQ(html.find("{{"), std::string::npos);
    EXPECT_THAT(html, ::testing::StartsWith("<img src=\"\"><img src=\"\"><img src=\"data:image/png;base64,menu_icon\">"
                                            "data:image/png;base64,menu_icon"));
    EXPECT_EQ(dataURL("image/png", "ab"), "data:image/png;base64,YWI=");
}

TEST(WindowGeometry, CompactPlacement) {
    struct Case {
        screenRect work;
        screenRect want;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1040}, {480, 220, 960, 600}},
        {{0, 0, 1280, 720}, {240, 60, 800, 600}},
        {{0, 0, 1920, 1080}, {480, 240, 960, 600}},
        {{0, 0, 2560, 1400}, {640, 350, 1280, 700}},
        {{100, 30, 1921, 1081}, {100 + 480, 30 + 240, 960, 600}},
        {{0, 0, 640, 480}, {-80, -60, 800, 600}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compactPlacement(c.work), c.want) << c.work.width << "x" << c.work.height;
        EXPECT_EQ(compactPlacement(fullPlacement(c.work)), compactPlacement(c.work));
    }
    EXPECT_EQ(workAreaOrDefault({0, 0, 0, 0}), (screenRect{0, 0, 1280, 720}));
    EXPECT_EQ(workAreaOrDefault({5, 5, 10, 10}), (screenRect{5, 5, 10, 10}));
}

TEST(WindowGeometry, OnlyCornersResize) {
    const screenRect w{100, 100, 800, 600};  // right 900, bottom 700
    struct Case {
        int x, y;
        hitZone want;
    };
    const Case cases[] = {
        {110, 110, hitZone::topLeft},     {100, 100, hitZone::topLeft},     {114, 114, hitZone::topLeft},
        {115, 110, hitZone::client},      {500, 100, hitZone::client},      {100, 400, hitZone::client},
        {890, 105, hitZone::topRight},    {886, 114, hitZone::topRight},    {105, 690, hitZone::bottomLeft},
        {900, 700, hitZone::bottomRight}, {885, 686, hitZone::client},      {500, 400, hitZone::client},
        {99, 99, hitZone::client},
    };
    for (const auto& c : cases) EXPECT_EQ(cornerHitTest(w, c.x, c.y), c.want) << c.x << "," << c.y;
}

}  // namespace
}  // namespace velkor
