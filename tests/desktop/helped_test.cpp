// The helped person's side without windows: the geometry of the request window and the
// banner, the banner's shape and hit test, the tray picture rule, the pages as the host writes
// them, the request queue and the banner's life, against a fake runtime and fake windows.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/helped_geometry.h"
#include "desktop/helped_pages.h"
#include "desktop/incoming_prompts.h"
#include "desktop/session_banner.h"
#include "desktop/tray_rule.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Both placements are relative to the work area. The request window is a 420×240 rectangle centred
// in it: (1920−420)/2 = 750 and (1040−240)/2 = 400. The banner sits flush with the top right
// corner, 336×420 unfolded and 36×110 folded: 1920−336 = 1584 and 1920−36 = 1884.
TEST(HelpedGeometry, Placements) {
    const screenRect work{0, 0, 1920, 1040};
    EXPECT_EQ(incomingPlacement(work), (screenRect{750, 400, 420, 240}));
    EXPECT_EQ(bannerPlacement(work, false), (screenRect{1584, 0, 336, 420}));
    EXPECT_EQ(bannerPlacement(work, true), (screenRect{1884, 0, 36, 110}));
    // A work area that does not start at the origin (a panel on the left and on top).
    const screenRect shifted{64, 30, 1216, 690};
    // The work area's offset is added to the centring: 64 + (1216−420)/2 = 462 and 30 +
    // (690−240)/2 = 255.
    EXPECT_EQ(incomingPlacement(shifted), (screenRect{462, 255, 420, 240}));
    // The right edge of the shifted area is 64 + 1216 = 1280, so the banner starts at 1280−336 =
    // 944 unfolded and at 1280−36 = 1244 folded, with its top at the area's top of 30.
    EXPECT_EQ(bannerPlacement(shifted, false), (screenRect{944, 30, 336, 420}));
    EXPECT_EQ(bannerPlacement(shifted, true), (screenRect{1244, 30, 36, 110}));
}

// The expected rectangles read as left, top, right, bottom, followed by the corner rounding, and
// the hit-test cases below agree with that reading. The card runs from x = 36 to the window's
// right edge. The 36-wide, 110-tall tab is centred vertically: (420−110)/2 = 155, down to 265.
TEST(HelpedGeometry, BannerShapeFollowsTheActualSize) {
    EXPECT_THAT(bannerShape(336, 420, false),
                ElementsAre(roundRect{36, 0, 336, 420, 52, 52}, roundRect{0, 155, 36, 265, 40, 40}));
    // Folded, only the tab remains, and it fills the whole 36×110 window.
    EXPECT_THAT(bannerShape(36, 110, true), ElementsAre(roundRect{0, 0, 36, 110, 40, 40}));
    // A window the system made taller: the tab stays centred.
    EXPECT_THAT(bannerShape(336, 500, false),
                ElementsAre(roundRect{36, 0, 336, 500, 52, 52}, roundRect{0, 195, 36, 305, 40, 40}));
    // A zero width or a negative height yields no shape at all rather than degenerate rectangles.
    EXPECT_TRUE(bannerShape(0, 420, false).empty());
    EXPECT_TRUE(bannerShape(336, -1, true).empty());
}

// Each case gives the folded state, a point in window coordinates and the part expected there. The
// window sizes used below match the placements above.
TEST(HelpedGeometry, BannerHitTest) {
    struct hitCase {
        bool collapsed;
        int x, y;
        bannerPart want;
    };
    // Points just inside a rounded corner, of the card or of the tab, count as outside. A point at
    // x = 36 is already on the card. The right edge at x = 336 is excluded, as is x = 36 for the
    // folded tab.
    const hitCase cases[] = {
        {false, 100, 100, bannerPart::card},    {false, 335, 210, bannerPart::card},
        {false, 36, 210, bannerPart::card},     {false, 37, 1, bannerPart::outside},  // rounded corner
        {false, 335, 419, bannerPart::outside}, {false, 320, 405, bannerPart::card},
        {false, 0, 0, bannerPart::outside},     {false, 10, 100, bannerPart::outside},  // beside the tab
        {false, 18, 210, bannerPart::tab},      {false, 0, 156, bannerPart::outside},   // the tab's corner
        {false, 35, 210, bannerPart::tab},      {false, 35, 160, bannerPart::outside},  // the tab's corner
        {false, 336, 10, bannerPart::outside},  // right edge is exclusive
        {true, 18, 55, bannerPart::tab},        {true, 0, 0, bannerPart::outside},
        {true, 35, 109, bannerPart::outside},   {true, 0, 55, bannerPart::tab},
        {true, 36, 55, bannerPart::outside},
    };
    // The folded state picks the window size, so every case is tested against the size that
    // bannerPlacement gives for that state.
    for (const auto& c : cases) {
        const int w = c.collapsed ? 36 : 336;
        const int h = c.collapsed ? 110 : 420;
        // The streamed text names the failing point, because a loop of EXPECTs otherwise reports
        // only the values.
        EXPECT_EQ(bannerHitTest(w, h, c.collapsed, c.x, c.y), c.want)
            << (c.collapsed ? "folded" : "unfolded") << " (" << c.x << ", " << c.y << ")";
    }
}

// The cases fix an order of rules. Agent states error, offline and reconnecting give notConnected
// whatever the viewer says. Next, adm_connecting or a viewer state of connecting gives waiting.
// After that, adm_connected, adm_connect or the listed viewer states give connected, and anything
// else gives normal.
TEST(TrayRule, StateToPicture) {
    struct trayCase {
        const char* agent;
        const char* viewer;
        trayPicture want;
    };
    // webrtc_ok and webrtc_h264 count as connected, but webrtc_error falls through to normal.
    // Upper-case agent states match nothing.
    const trayCase cases[] = {
        {"starting", "", trayPicture::normal},
        {"online", "", trayPicture::normal},
        {"online", "finished", trayPicture::normal},
        {"error", "", trayPicture::notConnected},
        {"offline", "", trayPicture::notConnected},
        {"reconnecting", "webrtc_ok", trayPicture::notConnected},  // rule 1 wins
        {"online", "webrtc", trayPicture::connected},
        {"online", "accepted", trayPicture::connected},
        {"online", "webrtc_h264", trayPicture::connected},
        {"adm_connected", "connecting", trayPicture::waiting},  // rule 2 wins
        {"adm_connecting", "", trayPicture::waiting},
        {"adm_connected", "", trayPicture::connected},
        {"adm_connect", "error", trayPicture::connected},
        {"ADM_CONNECTED", "", trayPicture::normal},  // comparisons are exact
        {"online", "webrtc_error", trayPicture::normal},
    };
    // Both strings are streamed so a failing case shows which pair it was.
    for (const auto& c : cases) {
        EXPECT_EQ(trayPictureFor(c.agent, c.viewer), c.want) << c.agent << " / " << c.viewer;
    }
    // Only two pictures have their resource names checked here.
    EXPECT_STREQ(trayPictureFile(trayPicture::normal), "app_icon");
    EXPECT_STREQ(trayPictureFile(trayPicture::waiting), "tray_waiting");
}

// A minimal page with every placeholder the builder fills: the avatar, the title, the subtitle's
// style attribute, the subtitle, and the start time in milliseconds.
constexpr const char* kTemplate =
    "<i id=avatarBox>{{AVATAR}}</i><b id=nameEl>{{VIEWER}}</b><s id=subEl {{SUBSTYLE}}>{{SUBTITLE}}</s>"
    "<body data-start=\"{{START_MS}}\">";

// The profileInfo cases use the second field as a first name, the third as a last name, the fifth
// as a nickname and the sixth as an avatar. The title is the last name followed by the first name,
// then the nickname, then the ID, then a fixed fallback. The initial is the title's first whole
// character, which can be multi-byte. When there is no subtitle, the substyle hides the element;
// otherwise it is left empty.
TEST(HelpedPages, OperatorFilledInOnce) {
    struct pageCase {
        const char* what;
        std::string viewerID;
        profileInfo profile;
        std::string want;
    };
    // The expectations show that the title, the subtitle and the avatar source are HTML-escaped.
    // Substitution happens in one pass, so a value that looks like a placeholder is not expanded.
    // A data:image avatar is trimmed and used as an img. An http avatar is ignored in favour of
    // the initial.
    const pageCase cases[] = {
        {"no profile, no ID", "", {},
         R"(<i id=avatarBox><span class="avatar-initial">Н</span></i><b id=nameEl>Неизвестный</b><s id=subEl style="display:none"></s><body data-start="42">)"},
        {"ID only: the title is the ID, no subtitle", "123456", {},
         R"(<i id=avatarBox><span class="avatar-initial">1</span></i><b id=nameEl>123456</b><s id=subEl style="display:none"></s><body data-start="42">)"},
        {"last and first name", "123456", {"", "иван", "Петров", "", "", ""},
         R"(<i id=avatarBox><span class="avatar-initial">П</span></i><b id=nameEl>Петров иван</b><s id=subEl >ID 123456</s><body data-start="42">)"},
        {"markup and ampersands are text", "1&2", {"", "", "", "", "<b>x</b>", ""},
         R"(<i id=avatarBox><span class="avatar-initial">&lt;</span></i><b id=nameEl>&lt;b&gt;x&lt;/b&gt;</b><s id=subEl >ID 1&amp;2</s><body data-start="42">)"},
        {"a name that looks like a placeholder stays as it is", "7", {"", "", "", "", "{{SUBTITLE}}", ""},
         R"(<i id=avatarBox><span class="avatar-initial">{</span></i><b id=nameEl>{{SUBTITLE}}</b><s id=subEl >ID 7</s><body data-start="42">)"},
        {"an image avatar", "7", {"", "", "", "", "Ann", " data:image/png;base64,AA\"> "},
         R"(<i id=avatarBox><img src="data:image/png;base64,AA&quot;&gt;" alt=""></i><b id=nameEl>Ann</b><s id=subEl >ID 7</s><body data-start="42">)"},
        {"a remote avatar is not loaded", "7", {"", "", "", "", "Ann", "http://example.invalid/a.png"},
         R"(<i id=avatarBox><span class="avatar-initial">A</span></i><b id=nameEl>Ann</b><s id=subEl >ID 7</s><body data-start="42">)"},
    };
    // The start time is a fixed 42 so the data-start attribute can be compared exactly.
    for (const auto& c : cases) EXPECT_EQ(buildOperatorPage(kTemplate, c.viewerID, c.profile, 42), c.want) << c.what;
}

// The update JSON carries raw text, so the ampersand is not escaped the way it is in the page. A
// javascript: avatar is dropped to an empty string, and the initial comes from the title "B A".
TEST(HelpedPages, UpdateDataAndHookScript) {
    auto j = nlohmann::json::parse(operatorUpdateJSON("55&5", {"", "A", "B", "", "", "javascript:alert(1)"}));
    EXPECT_EQ(j, (nlohmann::json{{"avatar", ""}, {"initial", "B"}, {"subtitle", "ID 55&5"}, {"title", "B A"}}));
    // The hook script calls the named page function only if it exists, and it logs any exception
    // to the console instead of letting it escape.
    EXPECT_EQ(operatorHookScript("velkorUpdateBanner", "{\"title\":\"x\"}"),
              "(function(d){try{if(typeof window.velkorUpdateBanner==='function')window.velkorUpdateBanner(d);}"
              "catch(e){console.error(e);}})({\"title\":\"x\"});");
    // A profile is blank only if every field is empty or whitespace. An avatar alone is enough to
    // make it non-blank.
    EXPECT_TRUE(profileBlank({" ", "", "\t", "", "", ""}));
    EXPECT_FALSE(profileBlank({"", "", "", "", "", "x"}));
}

// The runtime as the helped side sees it: answers from tables, calls recorded.
class fakeAgent final : public helpedAgent {
public:
    // Guards every table and the call record below. Tests that change the tables after the code
    // under test has started take this lock first.
    std::mutex mu;
    // pendingProfiles answers getPendingProfile; signalProfiles answers fetchViewerProfile. Both
    // are keyed by session ID.
    std::map<std::string, profileInfo> pendingProfiles, signalProfiles;
    std::map<std::string, std::string> viewers;
    std::vector<std::string> pending;  // the broker's pending list
    // While set, pendingSessions fails instead of returning the list.
    bool brokerDown = false;
    std::optional<acceptedSession> last;
    // Accept, reject and finish calls in the order they arrive, written as "verb sid" or "finish
    // sid reason".
    std::vector<std::string> calls;
    // What canFinish reports; tests clear it to model missing credentials.
    bool credentials = true;

    std::optional<profileInfo> getPendingProfile(const std::string& sid) override {
        std::lock_guard l(mu);
        auto it = pendingProfiles.find(sid);
        return it == pendingProfiles.end() ? std::nullopt : std::optional(it->second);
    }
    Result<std::string> getSessionViewer(const std::string& sid) override {
        std::lock_guard l(mu);
        auto it = viewers.find(sid);
        // An unknown session is an error result, not an empty viewer.
        if (it == viewers.end()) return Error("not found");
        return it->second;
    }
    std::optional<profileInfo> fetchViewerProfile(const std::string& sid) override {
        std::lock_guard l(mu);
        auto it = signalProfiles.find(sid);
        return it == signalProfiles.end() ? std::nullopt : std::optional(it->second);
    }
    void acceptPending(const std::string& sid) override { record("accept " + sid); }
    void rejectPending(const std::string& sid) override { record("reject " + sid); }
    Result<std::vector<std::string>> pendingSessions() override {
        std::lock_guard l(mu);
        if (brokerDown) return Error("connection refused");
        return pending;
    }
    std::optional<acceptedSession> getLastAccepted() override {
        std::lock_guard l(mu);
        return last;
    }
    // Reported without taking the lock.
    bool canFinish() override { return credentials; }
    Status finishSession(const std::string& sid, const std::string& reason) override {
        record("finish " + sid + " " + reason);
        return {};
    }
    // Takes the lock, so the window callbacks below can record from any thread.
    void record(const std::string& c) {
        std::lock_guard l(mu);
        calls.push_back(c);
    }
    // Returns a copy taken under the lock, so tests can compare it without racing new calls.
    std::vector<std::string> callList() {
        std::lock_guard l(mu);
        return calls;
    }
};

// Windows that exist only as records.
struct fakeWindows {
    // A window is kept only as its request plus the scripts, fold changes and close it received.
    // It shares its owner's mutex.
    struct window final : helpedWindow {
        fakeWindows* owner;
        helpedWindowRequest req;
        std::vector<std::string> scripts;
        std::vector<bool> collapses;
        bool closed = false;
        // Collects each script so tests can inspect the last update pushed to the page.
        void runScript(const std::string& s) override {
            std::lock_guard l(owner->mu);
            scripts.push_back(s);
        }
        void setCollapsed(bool c) override {
            std::lock_guard l(owner->mu);
            collapses.push_back(c);
        }
        // The closed flag turns repeated closes into no-ops. The callback is copied under the lock
        // but run after releasing it, because it may open the next window through the opener,
        // which takes the same non-recursive mutex.
        void close() override {
            std::function<void()> onClosed;
            {
                std::lock_guard l(owner->mu);
                if (closed) return;
                closed = true;
                onClosed = req.onClosed;
            }
            if (onClosed) onClosed();
        }
    };
    std::mutex mu;
    std::vector<std::shared_ptr<window>> made;
    // While set, the opener returns an error, modelling a web view that failed to start.
    bool fail = false;

    // Every successful open is kept in made, in order, so tests can address windows by index.
    helpedWindowOpener opener() {
        return [this](helpedWindowRequest req) -> Result<std::shared_ptr<helpedWindow>> {
            std::lock_guard l(mu);
            if (fail) return Error("webview init failed");
            auto w = std::make_shared<window>();
            w->owner = this;
            w->req = std::move(req);
            made.push_back(w);
            return std::shared_ptr<helpedWindow>(w);
        };
    }
    size_t count() {
        std::lock_guard l(mu);
        return made.size();
    }
    std::shared_ptr<window> at(size_t i) {
        std::lock_guard l(mu);
        return made.at(i);
    }
    std::vector<std::string> scriptsOf(size_t i) {
        std::lock_guard l(mu);
        return made.at(i)->scripts;
    }
    bool closedAt(size_t i) {
        std::lock_guard l(mu);
        return made.at(i)->closed;
    }
    // Calls a function bound into the window's page the way the page would.
    static void press(const std::shared_ptr<window>& w, const std::string& name, const std::string& args = "[]") {
        // The executor runs the bound function inline and the reply is discarded, so the call
        // finishes before press returns. A call that does not resolve fails the test and returns
        // from press.
        auto o = w->req.bindings->call(name, args, [](std::function<void()> f) { f(); }, [](bridgeReply) {});
        ASSERT_EQ(o.kind, bridgeRegistry::outcome::resolved) << name << ": " << o.error;
    }
};

// Polls the condition every 5 ms until it holds or the limit passes, then checks once more, so a
// condition that becomes true right at the deadline still counts.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

class IncomingTest : public ::testing::Test {
protected:
    // Passing false leaves openWindow unset, so every request must use the main-page fallback.
    std::unique_ptr<incomingPrompts> make(bool withWindows = true) {
        incomingDeps d;
        d.agent = agent_;
        if (withWindows) d.openWindow = windows_.opener();
        d.pageTemplate = kTemplate;
        d.log = [this](std::string_view l) {
            std::lock_guard lk(mu_);
            logs_.emplace_back(l);
        };
        // Counts every question about the main window, so the retry test can check how often it
        // was asked.
        d.mainWindowExists = [this] {
            ++mainAsked_;
            return mainExists_.load();
        };
        d.showInMainPage = [this](const std::string& j) {
            std::lock_guard lk(mu_);
            mainPage_.push_back(j);
        };
        d.onAccepted = [this](const std::string& sid, const std::string& viewer, const profileInfo& p) {
            std::lock_guard lk(mu_);
            accepted_.push_back(sid + " " + viewer + " " + p.nickname);
        };
        d.onRejected = [this](const std::string& sid) {
            std::lock_guard lk(mu_);
            rejected_.push_back(sid);
        };
        // According to the retry test below, the 10 ms and the 50 set the spacing and count of the
        // main-window retries.
        d.timings = {10ms, 20, 10ms, 50, 20ms};
        return std::make_unique<incomingPrompts>(std::move(d));
    }
    std::vector<std::string> mainPage() {
        std::lock_guard lk(mu_);
        return mainPage_;
    }
    bool logged(const std::string& line) {
        std::lock_guard lk(mu_);
        return std::find(logs_.begin(), logs_.end(), line) != logs_.end();
    }

    std::shared_ptr<fakeAgent> agent_ = std::make_shared<fakeAgent>();
    fakeWindows windows_;
    std::mutex mu_;
    std::vector<std::string> logs_, mainPage_, accepted_, rejected_;
    std::atomic<bool> mainExists_{true};
    std::atomic<int> mainAsked_{0};
};

TEST_F(IncomingTest, OneWindowAtATimeOldestFirst) {
    agent_->pending = {"s1", "s2", "s3"};
    agent_->pendingProfiles["s1"] = {"", "", "", "", "oper", ""};
    auto in = make();
    // The log line keeps the raw, untrimmed arguments, but the active request is stored trimmed,
    // which is why the profile found under "s1" reaches the page.
    in->promptIncoming(" s1 ", " 111111 ");
    in->promptIncoming("s2", "222222");
    in->promptIncoming("s3", "");
    EXPECT_TRUE(logged("incoming session request sid= s1  viewer= 111111 "));
    // Three requests open only one window; the other two wait in arrival order.
    ASSERT_EQ(windows_.count(), 1u);
    EXPECT_EQ(in->active()->Sid, "s1");
    EXPECT_EQ(in->queued(), 2u);
    auto w1 = windows_.at(0);
    EXPECT_EQ(w1->req.title, "VELKOR — Запрос подключения");
    EXPECT_EQ(w1->req.fileName, "incoming.html");
    EXPECT_THAT(w1->req.html, HasSubstr("<b id=nameEl>oper</b>"));

    // "Принять" twice: one acceptance; the next request comes up.
    fakeWindows::press(w1, "go_incoming_accept");
    // The second press is ignored: one accept is recorded and only one more window opens.
    fakeWindows::press(w1, "go_incoming_accept");
    EXPECT_TRUE(w1->closed);
    ASSERT_EQ(windows_.count(), 2u);
    EXPECT_EQ(in->active()->Sid, "s2");
    EXPECT_THAT(accepted_, ElementsAre("s1 111111 oper"));

    // Escape (the reject function) on the second, then the window's own close on the third.
    fakeWindows::press(windows_.at(1), "go_incoming_reject");
    // After the reject, pressing close on the same, already answered window rejects nothing more
    // and opens nothing.
    fakeWindows::press(windows_.at(1), "go_incoming_close");
    ASSERT_EQ(windows_.count(), 3u);
    windows_.at(2)->close();
    // A close made by the system is answered as a rejection, but the callback reaches the test
    // asynchronously, hence the polling.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lk(mu_);
        return rejected_.size() == 2;
    }));
    EXPECT_THAT(agent_->callList(), ElementsAre("accept s1", "reject s2", "reject s3"));
    EXPECT_THAT(rejected_, ElementsAre("s2", "s3"));
    EXPECT_FALSE(in->active());
    EXPECT_EQ(windows_.count(), 3u);
}

// Asking again for a session that is already showing is not merged: it is queued, and after the
// first answer it is shown again.
TEST_F(IncomingTest, TheSameSessionAskedAgainIsQueuedAgain) {
    agent_->pending = {"s1"};
    auto in = make();
    in->promptIncoming("s1", "");
    in->promptIncoming("s1", "");
    EXPECT_EQ(in->queued(), 1u);
    fakeWindows::press(windows_.at(0), "go_incoming_reject");
    ASSERT_EQ(windows_.count(), 2u);
    EXPECT_EQ(in->active()->Sid, "s1");
}

// The viewer and profile appear only after the window has opened, so the page is filled in by a
// script pushed later. The viewer is trimmed before it is stored.
TEST_F(IncomingTest, DetailsAreLookedUpWhileTheWindowIsOpen) {
    agent_->pending = {"s1"};
    auto in = make();
    in->promptIncoming("s1", "");
    {
        std::lock_guard l(agent_->mu);
        agent_->viewers["s1"] = " 424242 ";
        agent_->signalProfiles["s1"] = {"", "Anna", "Ivanova", "", "", ""};
    }
    ASSERT_TRUE(eventually([&] { return !windows_.scriptsOf(0).empty(); }));
    const auto scripts = windows_.scriptsOf(0);
    EXPECT_THAT(scripts.back(), HasSubstr("window.velkorUpdateIncoming"));
    EXPECT_THAT(scripts.back(), HasSubstr(R"("title":"Ivanova Anna")"));
    EXPECT_THAT(scripts.back(), HasSubstr(R"("subtitle":"ID 424242")"));
    EXPECT_EQ(in->active()->ViewerID, "424242");
    // Everything is known: no more look-ups change anything.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(windows_.scriptsOf(0).size(), scripts.size());
    fakeWindows::press(windows_.at(0), "go_incoming_accept");
    // The nickname is empty, so the accepted record ends with a space.
    EXPECT_THAT(accepted_, ElementsAre("s1 424242 "));
}

// A request is withdrawn only when the broker's pending list is read successfully and no longer
// contains it. A failing read changes nothing.
TEST_F(IncomingTest, AWithdrawnRequestClosesItsWindowWithoutAnAnswer) {
    agent_->pending = {"s1", "s2"};
    auto in = make();
    in->promptIncoming("s1", "1");
    in->promptIncoming("s2", "2");
    {
        std::lock_guard l(agent_->mu);
        agent_->brokerDown = true;  // an unreachable broker withdraws nothing
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(windows_.closedAt(0));
    {
        std::lock_guard l(agent_->mu);
        agent_->brokerDown = false;
        agent_->pending = {"s2"};  // the operator gave up, or the broker expired it
    }
    // Withdrawal closes the window without calling accept or reject, and the next request opens.
    ASSERT_TRUE(eventually([&] { return windows_.count() == 2; }));
    EXPECT_TRUE(windows_.closedAt(0));
    EXPECT_TRUE(logged("incoming request withdrawn sid=s1"));
    EXPECT_EQ(in->active()->Sid, "s2");
    EXPECT_TRUE(agent_->callList().empty());
}

// When the window fails and there is no main window yet, the request is retried until the main
// window appears, then sent to the main page as JSON with sid and viewer_id.
TEST_F(IncomingTest, WithoutAWindowTheMainPageAsks) {
    windows_.fail = true;
    mainExists_ = false;
    auto in = make();
    in->promptIncoming("s1", "111111");
    EXPECT_TRUE(logged("incoming prompt window failed: webview init failed"));
    EXPECT_TRUE(mainPage().empty());
    mainExists_ = true;  // the main window appears a moment later
    ASSERT_TRUE(eventually([&] { return mainPage().size() == 1; }));
    EXPECT_EQ(nlohmann::json::parse(mainPage()[0]), (nlohmann::json{{"sid", "s1"}, {"viewer_id", "111111"}}));
    // The request stays active until the page's dialog answers it through the bridge.
    in->promptIncoming("s2", "");
    EXPECT_EQ(in->queued(), 1u);
    // An answer from the page for the active session finishes it and passes the queued one to the
    // main page at once.
    in->acceptPending("s1");
    EXPECT_THAT(agent_->callList(), ElementsAre("accept s1"));
    ASSERT_EQ(mainPage().size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(mainPage()[1])["sid"], "s2");
    // An answer naming another session finishes nothing.
    in->rejectPending("other");
    EXPECT_EQ(in->active()->Sid, "s2");
}

// After one question straight away and 50 retries, the fallback stops. The request stays active
// and is never shown, even when the main window appears later.
TEST_F(IncomingTest, NoMainWindowWithinFiveTriesDropsTheFallback) {
    mainExists_ = false;
    auto in = make(false);
    in->promptIncoming("s1", "1");
    // Asked once at once, then 50 times, 10 ms apart.
    ASSERT_TRUE(eventually([&] { return mainAsked_ == 51; }, 10s));
    mainExists_ = true;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(mainAsked_, 51);
    EXPECT_TRUE(mainPage().empty());
    EXPECT_EQ(in->active()->Sid, "s1");
}

class BannerTest : public ::testing::Test {
protected:
    std::unique_ptr<sessionBanner> make() {
        bannerDeps d;
        d.agent = agent_;
        d.openWindow = windows_.opener();
        d.pageTemplate = kTemplate;
        // The 10 ms and the 20 are this banner's timings.
        d.timings = {10ms, 20};
        return std::make_unique<sessionBanner>(std::move(d));
    }
    std::shared_ptr<fakeAgent> agent_ = std::make_shared<fakeAgent>();
    fakeWindows windows_;
};

// The status is trimmed and compared without regard to case here, unlike the tray rule. The page
// gets the operator and the start time in milliseconds since the epoch.
TEST_F(BannerTest, FollowsTheAgentStatus) {
    auto b = make();
    b->setAdminSessionInfo(" s1 ", "123456", {"", "", "", "", "oper", ""});
    b->updateAdminBanner(" ADM_CONNECT ");
    ASSERT_EQ(windows_.count(), 1u);
    EXPECT_TRUE(b->isOpen());
    auto w = windows_.at(0);
    EXPECT_EQ(w->req.title, "VELKOR — Сессия активна");
    EXPECT_EQ(w->req.kind, helpedWindowKind::banner);
    EXPECT_THAT(w->req.html, HasSubstr("<b id=nameEl>oper</b><s id=subEl >ID 123456</s>"));
    const auto started = b->startedAt();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
    EXPECT_THAT(w->req.html, HasSubstr("data-start=\"" + std::to_string(ms) + "\""));

    // A second report neither opens another window nor restarts the timer.
    std::this_thread::sleep_for(5ms);
    // Another connected report while the banner is open keeps both the window and the timer.
    b->updateAdminBanner("adm_connected");
    EXPECT_EQ(windows_.count(), 1u);
    EXPECT_EQ(b->startedAt(), started);

    b->toggleBannerCollapsed(true);
    b->toggleBannerCollapsed(false);
    EXPECT_THAT(w->collapses, ElementsAre(true, false));

    // Each listed status closes an open banner; by the end the session ID has been cleared.
    for (const char* other : {"adm_connecting", "online", "reconnecting", "offline", "error"}) {
        b->updateAdminBanner("adm_connected");
        EXPECT_TRUE(b->isOpen()) << other;
        b->updateAdminBanner(other);
        EXPECT_FALSE(b->isOpen()) << other;
    }
    EXPECT_TRUE(w->closed);
    EXPECT_EQ(b->sessionID(), "");
}

TEST_F(BannerTest, OperatorFromTheRuntimeRefinedInTheBackground) {
    // With no session info set, the banner takes the runtime's last accepted session. Because its
    // viewer field is not numeric, the viewer is looked up by session, and the profile is fetched
    // in the background and pushed as an update.
    agent_->last = acceptedSession{"s9", "abc", {}};  // an ID with letters is not a viewer ID
    agent_->viewers["s9"] = "777777";
    agent_->signalProfiles["s9"] = {"", "", "", "", "Nick & Co", ""};
    auto b = make();
    b->updateAdminBanner("adm_connected");
    ASSERT_EQ(windows_.count(), 1u);
    EXPECT_EQ(b->sessionID(), "s9");
    ASSERT_TRUE(eventually([&] { return !windows_.scriptsOf(0).empty(); }));
    const auto last = windows_.scriptsOf(0).back();
    EXPECT_THAT(last, HasSubstr("window.velkorUpdateBanner"));
    EXPECT_THAT(last, HasSubstr(R"("subtitle":"ID 777777")"));
    // The update is JSON, so the ampersand arrives unescaped.
    EXPECT_THAT(last, HasSubstr(R"("title":"Nick & Co")"));
}

// Finishing calls the runtime once with the reason "user" and closes the banner; a second press
// does nothing more.
TEST_F(BannerTest, FinishEndsTheSessionOnce) {
    auto b = make();
    b->setAdminSessionInfo("s1", "1", {});
    b->updateAdminBanner("adm_connected");
    auto w = windows_.at(0);
    fakeWindows::press(w, "go_banner_finish");
    fakeWindows::press(w, "go_banner_finish");
    EXPECT_THAT(agent_->callList(), ElementsAre("finish s1 user"));
    EXPECT_TRUE(w->closed);
    EXPECT_FALSE(b->isOpen());

    // Without credentials nothing is finished and the banner stays.
    agent_->credentials = false;
    b->setAdminSessionInfo("s2", "2", {});
    b->updateAdminBanner("adm_connected");
    fakeWindows::press(windows_.at(1), "go_banner_finish");
    EXPECT_EQ(agent_->callList().size(), 1u);
    EXPECT_TRUE(b->isOpen());
    // The page folds the card through its toggle function.
    fakeWindows::press(windows_.at(1), "go_banner_toggle", "[true]");
    EXPECT_TRUE(b->collapsed());
}

// A window closed from outside reopens on the next connected report, keeping the original start
// time. Session info is cleared only by a call naming the current session.
TEST_F(BannerTest, AClosedWindowReopensWithItsTimer) {
    auto b = make();
    b->setAdminSessionInfo("s1", "1", {});
    b->updateAdminBanner("adm_connected");
    const auto started = b->startedAt();
    windows_.at(0)->close();  // the system closed it
    EXPECT_FALSE(b->isOpen());
    b->updateAdminBanner("adm_connected");
    ASSERT_EQ(windows_.count(), 2u);
    EXPECT_EQ(b->startedAt(), started);
    b->clearAdminSessionInfo("other");
    EXPECT_EQ(b->sessionID(), "s1");
    b->clearAdminSessionInfo("s1");
    EXPECT_EQ(b->sessionID(), "");
}

}  // namespace
}  // namespace velkor
