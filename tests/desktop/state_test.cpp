// The desktop's application state: log buffer, state JSON, pushes, password rules, the
// operations that persist preferences, and shutdown.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "desktop/gui_app.h"
#include "desktop/gui_state.h"
#include "desktop/log_buffer.h"
#include "desktop/password_rules.h"
#include "desktop/update_signal.h"
#include "platform/linux/xdg/user_dirs.h"
#include "system/config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The clock is injected, so every prefix shows the one local time built below. With capacity 3,
// the fourth append evicts "a".
TEST(LogBuffer, PrefixesLocalTimeAndKeepsTheNewestLines) {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from zero; only the hour, minute and second reach the
    // bracketed prefix.
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 16;
    tm.tm_hour = 7;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    // A tm_isdst of -1 lets mktime choose daylight saving itself, so converting to local time
    // again gives back 07:05:09.
    tm.tm_isdst = -1;
    auto at = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    logBuffer buf(3, [at] { return at; });
    // An empty buffer answers an empty list even when more lines are asked for than it holds.
    EXPECT_TRUE(buf.last(10).empty());
    for (const char* m : {"a", "b", "c", "d"}) buf.append(m);
    // last(0) returns every kept line, oldest first, the same list that last(3) gives for a full
    // buffer of three.
    EXPECT_THAT(buf.last(0), ElementsAre("[07:05:09] b", "[07:05:09] c", "[07:05:09] d"));
    // last(2) takes the newest two but still lists them oldest first.
    EXPECT_THAT(buf.last(2), ElementsAre("[07:05:09] c", "[07:05:09] d"));
    EXPECT_THAT(buf.last(3), ElementsAre("[07:05:09] b", "[07:05:09] c", "[07:05:09] d"));
}

TEST(LogBuffer, The501stLineDropsTheOldest) {
    logBuffer buf(500);
    for (int i = 0; i < 501; ++i) buf.append("line " + std::to_string(i));
    auto all = buf.last(500);
    ASSERT_EQ(all.size(), 500u);
    EXPECT_THAT(all.front(), ::testing::EndsWith("] line 1"));
    EXPECT_THAT(all.back(), ::testing::EndsWith("] line 500"));
}

// Keys come out in one fixed order. The defaults shown are agent_status "starting", window_mode
// "compact", codec "h264" and the build texts. The logs come from the second argument, not from
// the state.
TEST(GuiStateJSON, StartValuesInPageOrder) {
    guiState s;
    s.agent_name = "demo";
    s.close_pref = "tray";
    EXPECT_EQ(encodeGuiState(s, {"[01:02:03] x"}),
              R"({"agent_id":"","agent_name":"demo","agent_status":"starting","agent_error":"","viewer_target":"",)"
              R"("viewer_status":"","session_id":"","session_state":"","viewer_error":"","bg_gif":"",)"
              R"("logs":["[01:02:03] x"],"close_pref":"tray","window_mode":"compact","build_version":"0.0.73",)"
              R"("build_notes":"Множественные исправления UI.","codec":"h264"})");
}

// With codec and both build texts cleared, only the thirteen keys in the list below are written.
// Each optional field, once set, appends its key after them in the order listed here.
TEST(GuiStateJSON, OptionalKeysAppearOnlyWhenSet) {
    guiState s;
    s.codec.clear();
    s.build_version.clear();
    s.build_notes.clear();
    // ordered_json keeps keys in parse order, so this list mirrors the order in which
    // encodeGuiState wrote them.
    auto keys = [](const std::string& text) {
        std::vector<std::string> out;
        const auto j = nlohmann::ordered_json::parse(text);
        for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
        return out;
    };
    const std::vector<std::string> always = {"agent_id", "agent_name", "agent_status", "agent_error",
                                             "viewer_target", "viewer_status", "session_id", "session_state",
                                             "viewer_error", "bg_gif", "logs", "close_pref", "window_mode"};
    EXPECT_EQ(keys(encodeGuiState(s, {})), always);

    // A non-empty recents array makes its key appear; RecentsArePushedNewestFirst shows an empty
    // one is left out.
    s.recents = nlohmann::ordered_json::array({{{"id", "1"}}});
    s.build_version = "v";
    s.build_notes = "n";
    // The three flags were absent at their default values above; set to true, their keys appear.
    s.update_available = true;
    s.latest_version = "1";
    s.update_url = "u";
    s.update_notes = "un";
    s.update_sha = "ab";
    s.password_set = true;
    s.codec = "base64";
    s.debug_logs = true;
    auto full = always;
    for (const char* k : {"recents", "build_version", "build_notes", "update_available", "latest_version",
                          "update_url", "update_notes", "update_sha", "password_set", "codec", "debug_logs"}) {
        full.push_back(k);
    }
    EXPECT_EQ(keys(encodeGuiState(s, {})), full);
}

TEST(GuiStateJSON, BytesThatAreNotUtf8DoNotBreakThePush) {
    guiState s;
    // 0xff can never occur in valid UTF-8. The test requires only that the result still parses as
    // JSON; how the byte is replaced is not fixed here.
    std::string text = encodeGuiState(s, {std::string("bad \xff byte")});
    EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(PageScripts, StateGoesInAsAnObjectLiteralBehindThePlaceholder) {
    // The state text becomes the argument of a function called at once, so it reaches the page as
    // an object literal, not a string to parse. The script also tests whether window.updateState
    // is a function and has a branch that stores the state in window.__pendingState.
    std::string script = publishStateScript(R"({"agent_id":"1"})");
    EXPECT_THAT(script, ::testing::HasSubstr(R"(})({"agent_id":"1"});)"));
    EXPECT_THAT(script, ::testing::HasSubstr("window.__pendingState=s"));
    EXPECT_THAT(script, ::testing::HasSubstr("typeof window.updateState!=='function'"));
    // pageHookScript calls the named page function only when it exists. It passes the arguments
    // exactly as given (here already JSON-quoted) and logs any exception to the console, prefixed
    // with the hook name.
    EXPECT_EQ(pageHookScript("velkorStopH264Session", {R"("abc")"}),
              "(function(){try{if(typeof window.velkorStopH264Session==='function'){window.velkorStopH264Session("
              "\"abc\");}}catch(e){console.error('velkorStopH264Session: '+e);}})();");
}

TEST(PasswordRules, Table) {
    struct Case {
        const char* pwd;
        const char* confirm;
        const char* message;
    };
    // Length counts characters, not bytes: "ЖЖЖЖЖЖ" is 12 bytes but 6 characters, below the
    // minimum of 8. "Жж1!жжжж" has 8 characters yet fails the class rule, so its Cyrillic letters
    // do not satisfy the letter requirement. The last three rows each lack one class: lower case,
    // upper case and digit.
    const Case cases[] = {
        {"", "   ", "Пароль очищен"},
        {"  ", "", "Пароль очищен"},
        {"Abcdef1!", "Abcdef1!", "ok"},
        {"  Abcdef1!  ", "Abcdef1!", "ok"},  // both trimmed
        {"Abcdefg1", "Abcdefg1", "Нужны: заглавная, строчная, цифра и спецсимвол"},
        {"Abcdef1!", "Abcdef1?", "Пароли не совпадают"},
        {"Ab1!", "Ab1!", "Минимум 8 символов"},
        {"ЖЖЖЖЖЖ", "ЖЖЖЖЖЖ", "Минимум 8 символов"},  // 12 bytes, 6 code points
        {"Жж1!жжжж", "Жж1!жжжж", "Нужны: заглавная, строчная, цифра и спецсимвол"},
        {"Ab1 cdef", "Ab1 cdef", "ok"},  // an inner blank is special
        {"ABCDEFG1!", "ABCDEFG1!", "Нужны: заглавная, строчная, цифра и спецсимвол"},
        {"abcdefg1!", "abcdefg1!", "Нужны: заглавная, строчная, цифра и спецсимвол"},
        {"Abcdefgh!", "Abcdefgh!", "Нужны: заглавная, строчная, цифра и спецсимвол"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the row's password to any failure message.
        SCOPED_TRACE(c.pwd);
        EXPECT_EQ(passwordVerdictMessage(checkNewPassword(c.pwd, c.confirm).verdict), c.message);
    }
}

// offer answers true only when the slot was empty, so a second offer before a take is absorbed.
// take answers true for the pending token; once the stop token is stopped and nothing is pending,
// it returns false instead of waiting.
TEST(UpdateSignal, OffersBetweenTwoTakesMakeOneToken) {
    oneSlotSignal sig;
    EXPECT_TRUE(sig.offer());
    EXPECT_FALSE(sig.offer());
    std::stop_source stop;
    EXPECT_TRUE(sig.take(stop.get_token()));
    stop.request_stop();
    EXPECT_FALSE(sig.take(stop.get_token()));
}

// Ten requests 10 ms apart all fall inside the 250 ms delay, so the callback runs once and no
// earlier than 250 ms after t0. A later request starts a new delay and fires a second time.
TEST(UpdateSignal, TenRequestsWithin100msFireOnceAfterTheDelay) {
    std::atomic<int> fired{0};
    std::atomic<int64_t> firstAt{0};
    auto t0 = std::chrono::steady_clock::now();
    updateCoalescer c(250ms, [&] {
        // fired++ yields the old value, so only the first call records its time.
        if (fired++ == 0) {
            firstAt = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        }
    });
    for (int i = 0; i < 10; ++i) {
        c.request();
        std::this_thread::sleep_for(10ms);
    }
    // 700 ms leaves a wide margin over the 250 ms delay on a slow machine.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_GE(firstAt.load(), 250);
    c.request();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(fired.load(), 2);
}

TEST(UserDirs, DesktopFolderFromUserDirsFile) {
    struct Case {
        const char* text;
        const char* want;
    };
    // $HOME is replaced by the given home and a trailing slash is dropped. A missing key, a bare
    // "$HOME/" or a relative path each yield an empty string.
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n", "/home/u/Рабочий стол"},
        {"# c\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", ""},
        {"XDG_DESKTOP_DIR=\"/data/desk/\"\n", "/data/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", ""},
        {"XDG_DESKTOP_DIR=\"relative\"\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(xdg::userDirFromConfig(c.text, "XDG_DESKTOP_DIR", "/home/u"), c.want) << c.text;
}

// The application with its configuration in a private folder and recording ports.
class GuiAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is pointed at the temporary folder, so loadConfig and the Desktop folder
        // used later both live under dir_ and not under the real home.
        testing::isolateUserFolders(env_, dir_.path());
        app_.setPorts(ports());
        app_.enableUpdates();
    }
    // Each port records what the app asked for, so tests can check it without a window or a real
    // process exit.
    guiPorts ports() {
        guiPorts p;
        p.showWindow = [this](bool show) { shown_.push_back(show); };
        p.terminate = [this] { ++terminated_; };
        // The counter is captured by shared pointer rather than through this, so an exit that
        // fires after the fixture is destroyed still writes to live memory.
        p.exitProcess = [exited = exited_] { ++*exited; };  // may run after the test
        p.copyText = [this](const std::string& t) -> Status {
            copied_ = t;
            return {};
        };
        return p;
    }
    // A missing or unreadable configuration reads as a default appConfig.
    appConfig config() { return loadConfig().valueOr(appConfig{}); }

    // dir_ is declared first, so it is destroyed last, after the app and the environment that use
    // it.
    velkor::test::TempDir dir_;
    testing::ScopedEnv env_;
    guiApp app_{"demo"};
    std::vector<bool> shown_;
    std::atomic<int> terminated_{0};
    std::shared_ptr<std::atomic<int>> exited_ = std::make_shared<std::atomic<int>>(0);
    std::string copied_;
};

// addRecent trims the ID and ignores blank IDs. A repeated ID moves to the front with its latest
// availability. setRecents replaces the whole list.
TEST_F(GuiAppTest, RecentsArePushedNewestFirst) {
    EXPECT_FALSE(nlohmann::json::parse(app_.stateJSON()).contains("recents"));
    app_.addRecent(" 111111 ", true);
    app_.addRecent("222222", false);
    app_.addRecent("111111", false);
    app_.addRecent("  ", true);
    EXPECT_EQ(nlohmann::json::parse(app_.stateJSON())["recents"].dump(),
              R"([{"available":false,"id":"111111"},{"available":false,"id":"222222"}])");
    app_.setRecents({{"333333", true, "", ""}});
    EXPECT_EQ(nlohmann::json::parse(app_.stateJSON())["recents"].dump(), R"([{"available":true,"id":"333333"}])");
    app_.setRecents({});
    EXPECT_FALSE(nlohmann::json::parse(app_.stateJSON()).contains("recents")) << "an empty list is left out";
    // With no agent runtime there is nothing to query; the call only has to return without
    // failing.
    app_.refreshRecentsAsync();  // no agent runtime: nothing to ask
}

// The update check's findings fill the four texts and the flag; a failed check clears them all.
TEST_F(GuiAppTest, UpdateInfoIsPublishedAndCleared) {
    // The signature stays out of the pushed state but is kept on the stored offer that updateOffer
    // returns.
    updateInfo info;
    info.latest = "0.0.74";
    info.url = "http://b/api/v1/agent/update/file";
    info.sha256 = "ab12";
    info.notes = "fixes";
    info.signature = "c2ln";
    app_.setUpdateInfo(info);
    auto j = nlohmann::json::parse(app_.stateJSON());
    EXPECT_EQ(j["update_available"], true);
    EXPECT_EQ(j["latest_version"], "0.0.74");
    EXPECT_EQ(j["update_url"], "http://b/api/v1/agent/update/file");
    EXPECT_EQ(j["update_notes"], "fixes");
    EXPECT_EQ(j["update_sha"], "ab12");
    EXPECT_FALSE(j.contains("signature"));
    ASSERT_TRUE(app_.updateOffer());
    EXPECT_EQ(app_.updateOffer()->signature, "c2ln");
    // A default stop token is enough here, because setUpdateInfo has already offered the signal.
    EXPECT_TRUE(app_.updateSignal().take({})) << "a change is pushed at once";

    app_.setUpdateInfo(std::nullopt);
    j = nlohmann::json::parse(app_.stateJSON());
    for (const char* key : {"update_available", "latest_version", "update_url", "update_notes", "update_sha"})
        EXPECT_FALSE(j.contains(key)) << key;
    EXPECT_FALSE(app_.updateOffer());
}

// The main window's frame sink: JPEG bytes go to velkorUpdateFrame as Base64 on the UI
// thread; an empty session ID means the state's session_id at that moment.
TEST_F(GuiAppTest, FramesReachThePageHookAsBase64) {
    // dispatch only queues its work, so the test can show that nothing reaches the page until the
    // queued tasks run.
    std::vector<std::string> scripts;
    std::vector<std::function<void()>> queued;
    guiPorts p = ports();
    p.dispatch = [&](std::function<void()> fn) { queued.push_back(std::move(fn)); };
    p.evalMain = [&](const std::string& script, std::function<void(bool)>) { scripts.push_back(script); };
    app_.setPorts(p);
    app_.viewer().setActiveSession("s-7");
    EXPECT_EQ(app_.stateCopy().session_id, "s-7");
    // The bytes FF D8 FF encode to "/9j/" in Base64, and "ab" becomes "YWI=" with one padding
    // sign.
    app_.deliverFrame("", std::string("\xff\xd8\xff", 3));
    app_.deliverFrame("s-9", "ab");
    // The empty ID is resolved when the queued task runs, so the first frame goes out under s-8,
    // not s-7.
    app_.viewer().setActiveSession("s-8");  // read when the frame is shown, not when it came
    EXPECT_TRUE(scripts.empty());
    for (auto& fn : queued) fn();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_THAT(scripts[0], ::testing::HasSubstr(R"(window.velkorUpdateFrame("s-8","/9j/"))"));
    EXPECT_THAT(scripts[1], ::testing::HasSubstr(R"(window.velkorUpdateFrame("s-9","YWI="))"));
}

// A valid password writes hash and salt to the configuration and sets password_set. A rejected one
// leaves the stored pair as it was. Blank input clears both.
TEST_F(GuiAppTest, PasswordIsStoredHashedAndCleared) {
    EXPECT_EQ(app_.setPassword("Abcdef1!", "Abcdef1!"), "ok");
    appConfig c = config();
    EXPECT_EQ(c.passwordHash.size(), 64u);
    EXPECT_EQ(c.passwordSalt.size(), 32u);
    EXPECT_TRUE(app_.stateCopy().password_set);
    EXPECT_EQ(app_.setPassword("short", "short"), "Минимум 8 символов");
    EXPECT_EQ(config().passwordHash, c.passwordHash);  // a rejected password changes nothing
    EXPECT_EQ(app_.setPassword("", "   "), "Пароль очищен");
    EXPECT_TRUE(config().passwordHash.empty());
    EXPECT_TRUE(config().passwordSalt.empty());
    EXPECT_FALSE(app_.stateCopy().password_set);
}

TEST_F(GuiAppTest, CodecAndDebugLogsArePersisted) {
    // An empty codec reads back as "h264" but is stored empty; a named codec is stored as given.
    app_.setCodec("");
    EXPECT_EQ(app_.codec(), "h264");
    EXPECT_TRUE(config().codec.empty());
    app_.setCodec("base64");
    EXPECT_EQ(app_.codec(), "base64");
    EXPECT_EQ(config().codec, "base64");
    app_.setDebugLogs(true);
    EXPECT_TRUE(app_.debugLogsEnabled());
    EXPECT_TRUE(config().debugLogs);
    // In the pushed state, debug_logs follows directly after codec.
    EXPECT_THAT(app_.stateJSON(), ::testing::HasSubstr(R"("codec":"base64","debug_logs":true)"));
}

TEST_F(GuiAppTest, CloseChoices) {
    // "tray" hides the window (showWindow(false)) and stores the choice without exiting.
    app_.applyCloseChoice("tray", true);
    EXPECT_THAT(shown_, ElementsAre(false));
    EXPECT_EQ(config().closeAction, "tray");
    EXPECT_EQ(app_.stateCopy().close_pref, "tray");
    EXPECT_EQ(exited_->load(), 0);

    // With false as the second argument, this choice leaves the stored action at "tray".
    app_.applyCloseChoice("minimize", false);
    EXPECT_EQ(config().closeAction, "tray");

    // The settings' check box stores the choice and neither hides nor exits.
    app_.applyCloseChoice("remember_exit", true);
    EXPECT_EQ(config().closeAction, "exit");
    EXPECT_EQ(app_.stateCopy().close_pref, "exit");
    // Both remember_ choices stored their action whichever value the second argument had.
    app_.applyCloseChoice("remember_tray", false);
    EXPECT_EQ(config().closeAction, "tray");
    EXPECT_THAT(shown_, ElementsAre(false, false));
    EXPECT_FALSE(app_.shuttingDown());

    app_.applyCloseChoice("later", true);  // unknown: exits and stores nothing
    EXPECT_EQ(config().closeAction, "tray");
    EXPECT_TRUE(app_.shuttingDown());
}

TEST_F(GuiAppTest, ShutdownEndsTheProcessOnceAfter150ms) {
    // The second call adds nothing: terminate runs once. exitProcess has not yet run right after
    // the call; the test name gives the delay as 150 ms.
    app_.shutdown();
    app_.shutdown();
    EXPECT_EQ(terminated_.load(), 1);
    EXPECT_EQ(exited_->load(), 0);
    // 400 ms leaves ample margin over the exit delay.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(exited_->load(), 1);
    EXPECT_THAT(app_.lastLogs(1), ElementsAre(::testing::EndsWith("] closing app by user request")));
    EXPECT_TRUE(app_.quitToken().stop_requested());
}

TEST_F(GuiAppTest, ForceExitEndsTheLoopAtOnceWithoutTheOrderlySteps) {
    // forceExit runs terminate and exitProcess at once, stops the quit token and marks the app as
    // shutting down.
    app_.forceExit();
    EXPECT_EQ(terminated_.load(), 1);
    EXPECT_EQ(exited_->load(), 1);  // no 150 ms wait
    EXPECT_TRUE(app_.quitToken().stop_requested());
    EXPECT_TRUE(app_.shuttingDown());
    EXPECT_TRUE(shown_.empty());  // not hidden, nothing logged
    EXPECT_THAT(app_.lastLogs(1), ::testing::Not(ElementsAre(::testing::EndsWith("closing app by user request"))));
    app_.shutdown();  // a close path racing the forced exit does nothing more
    EXPECT_EQ(terminated_.load(), 1);
}

TEST_F(GuiAppTest, ADelayedShutdownRunsOnceOrGoesWithTheApplication) {
    // Nothing happens until the 100 ms delay passes; then the shutdown runs once.
    app_.shutdownAfter(100ms);
    EXPECT_FALSE(app_.shuttingDown());
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(app_.shuttingDown());
    EXPECT_EQ(terminated_.load(), 1);

    // An application that goes first takes the pending shutdown (and its exit request) along.
    auto ended = std::make_shared<std::atomic<int>>(0);
    {
        // other is destroyed with a 10 s shutdown still pending. ended counts both ports, so zero
        // after 200 ms means neither of them ran.
        guiApp other("other");
        guiPorts p;
        p.terminate = [ended] { ++*ended; };
        p.exitProcess = [ended] { ++*ended; };
        other.setPorts(p);
        other.shutdownAfter(10s);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ended->load(), 0);
}

// The helped side may go only when no call into it is running: withdrawHelped waits for a call
// in flight, and later calls no longer reach it (a request goes to the main page instead).
TEST_F(GuiAppTest, WithdrawingTheHelpedSideWaitsForCallsInFlight) {
    // The first prompt blocks inside the hook until release is set, which keeps a call in flight;
    // entered tells the test that point has been reached.
    std::promise<void> entered, release;
    auto releaseNow = release.get_future().share();
    std::atomic<int> prompts{0};
    helpedHooks h;
    h.promptIncoming = [&](const std::string&, const std::string&) {
        if (++prompts == 1) {
            entered.set_value();
            releaseNow.wait();
        }
    };
    app_.setHelped(h);
    std::thread caller([this] { app_.promptIncoming("s1", "v1"); });
    entered.get_future().wait();

    std::atomic<bool> withdrawn{false};
    // withdrawHelped runs on its own thread because it is expected to block until the caller's
    // hook returns.
    std::thread withdrawer([&] {
        app_.withdrawHelped();
        withdrawn = true;
    });
    // 200 ms is ample time for an unblocked withdraw to finish, so a false flag shows it is
    // waiting.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(withdrawn.load()) << "withdrawn while a call was running";
    release.set_value();
    withdrawer.join();
    caller.join();
    EXPECT_TRUE(withdrawn.load());

    // The hook count stays at 1; the request shows up only as a log line.
    app_.promptIncoming("s2", "v2");
    EXPECT_EQ(prompts.load(), 1);
    EXPECT_THAT(app_.lastLogs(1), ElementsAre(::testing::EndsWith("] incoming session request sid=s2 viewer=v2")));
    app_.withdrawHelped();  // nothing left to withdraw
}

TEST_F(GuiAppTest, LogsAreCopiedAndSavedToTheDesktopFolder) {
    // copyLogs joins lines with "\n" and adds no trailing break. saveLogs writes the same joined
    // text to velkor_logs.txt with mode 0644.
    app_.copyLogs({"a", "b"});
    EXPECT_EQ(copied_, "a\nb");
    EXPECT_THAT(app_.lastLogs(1), ElementsAre(::testing::EndsWith("] logs copied to clipboard")));

    auto desk = dir_.path() / "home" / "Desktop";
    app_.saveLogs({"x", "y"});  // no Desktop folder yet: it is made
    EXPECT_EQ(readFile(desk / "velkor_logs.txt").valueOr(""), "x\ny");
    // Masking with perms::all drops the setuid, setgid and sticky bits, leaving only the read,
    // write and execute bits to compare.
    EXPECT_EQ(std::filesystem::status(desk / "velkor_logs.txt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    EXPECT_THAT(app_.lastLogs(1), ElementsAre(::testing::EndsWith("] logs saved to " + (desk / "velkor_logs.txt").string())));

    // A Desktop that is a file cannot take the log: the error is logged, nothing else happens.
    std::filesystem::remove_all(desk);
    // A regular file at the Desktop path makes the folder unusable.
    ASSERT_TRUE(writeFileAtomic(desk, "not a folder", 0644).ok());
    app_.saveLogs({"x", "y"});
    EXPECT_THAT(app_.lastLogs(1), ElementsAre(::testing::HasSubstr("] save logs error: ")));
}

TEST_F(GuiAppTest, ConfigurationIsAppliedAtStart) {
    appConfig c;
    c.closeAction = " exit ";
    c.passwordHash = " ab ";
    c.debugLogs = true;
    c.codec = "base64";
    // closeAction is trimmed, a non-blank hash sets password_set and debugLogs is taken as stored,
    // but a stored codec is not applied.
    app_.applyConfig(c);
    guiState s = app_.stateCopy();
    EXPECT_EQ(s.close_pref, "exit");
    EXPECT_TRUE(s.password_set);
    EXPECT_TRUE(s.debug_logs);
    EXPECT_EQ(s.codec, "h264");  // every start begins with H.264
}

}  // namespace
}  // namespace velkor
