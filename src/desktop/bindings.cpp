/*
 * Builds the table of bridge calls the page can make. Each entry has a call name, a key, the kinds
 * of its arguments and a lambda that reads them from bridgeArgs. ui and task entries return their
 * reply directly. later entries receive a bridgeDone and answer through it from runTask or from
 * the viewer's postInOrder queue. The lambdas hold the raw app pointer, so the app has to stay
 * alive while the registry is used.
 */
#include "desktop/bindings.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "agent/runtime.h"
#include "core/strings.h"
#include "files/local_file_ops.h"
#include "platform/user_folders.h"
#include "services/clipboard_service.h"
#include "desktop/self_update.h"
#include "viewer/recording_store.h"
#include "viewer/address_book_store.h"
#include "viewer/profile.h"

namespace velkor {
namespace {

using A = argKind;
using ojson = nlohmann::ordered_json;

// Builds {"error": text}. The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing
// during dump.
std::string errorJSON(const std::string& text) {
    ojson j;
    j["error"] = text;
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}


// Adds one registry entry per call. ui and task entries carry the synchronous run and leave the
// callback slot empty, and later entries do the reverse.
class builder {
public:
    explicit builder(bridgeRegistry& reg) : reg_(reg) {}

    using Run = std::function<bridgeReply(const bridgeArgs&)>;
    void ui(const char* name, const char* key, std::vector<argKind> args, Run run) {
        reg_.add({name, key, std::move(args), bridgeRuns::ui, std::move(run), {}});
    }
    void task(const char* name, const char* key, std::vector<argKind> args, Run run) {
        reg_.add({name, key, std::move(args), bridgeRuns::task, std::move(run), {}});
    }
    void later(const char* name, const char* key, std::vector<argKind> args,
               std::function<void(const bridgeArgs&, bridgeDone)> run) {
        reg_.add({name, key, std::move(args), bridgeRuns::later, {}, std::move(run)});
    }

private:
    bridgeRegistry& reg_;
};

bridgeReply none() { return bridgeReply::none(); }
bridgeReply text(std::string t) { return bridgeReply::of(std::move(t)); }

}  // namespace

// The store gets a subfolder of the user's videos folder and one of the pictures folder.
std::shared_ptr<RecordingStore> makeUserRecordingStore() {
    return std::make_shared<RecordingStore>(recordingFolders{userFolder(UserFolder::videos) / "Velkor",
                                                             userFolder(UserFolder::pictures) / "Velkor"});
}

bridgeRegistry makeGuiBindings(const bindingDeps& d) {
    bridgeRegistry reg;
    builder b(reg);
    guiApp* app = d.app;
    // Local copies let each lambda capture only the dependency it uses. app is a raw pointer, and
    // the others are copied into the lambdas.
    auto clip = d.clipboard;
    auto win = d.window;
    auto runTask = d.runTask;
    // With no clipboard service, every clipboard call answers with an error JSON instead of
    // calling into it.
    auto clipboardCall = [clip](const std::function<std::string(ClipboardService&)>& f) {
        return clip ? text(f(*clip)) : text(errorJSON("clipboard unavailable"));
    };

    // goapi_close and goapi_shutdown both call app->shutdown(), while goapi_force_exit calls
    // forceExit.
    b.ui("goapi_close", "Close", {}, [app](const bridgeArgs&) { app->shutdown(); return none(); });
    b.ui("goapi_shutdown", "", {}, [app](const bridgeArgs&) { app->shutdown(); return none(); });
    b.ui("goapi_force_exit", "", {}, [app](const bridgeArgs&) { app->forceExit(); return none(); });
    // The address is trimmed first, and the call without a password passes an empty one.
    b.task("goapi_connect", "Connect", {A::text}, [app](const bridgeArgs& a) {
        app->viewer().connectTo(trim(a.text(0)), "");
        return none();
    });
    b.task("goapi_connect_pwd", "Connect_pwd", {A::text, A::text}, [app](const bridgeArgs& a) {
        app->viewer().connectTo(trim(a.text(0)), a.text(1));
        return none();
    });
    b.task("goapi_finish", "Finish", {A::text}, [app](const bridgeArgs& a) {
        app->viewer().finishSession(trim(a.text(0)));
        return none();
    });
    // The window callbacks may be empty, so each one is checked before it is called.
    b.ui("goapi_drag", "Drag", {}, [win](const bridgeArgs&) {
        if (win.drag) win.drag();
        return none();
    });
    // Lines logged from the page are kept only while debug logs are enabled.
    b.ui("goapi_log_client", "Log_client", {A::text}, [app](const bridgeArgs& a) {
        if (app->debugLogsEnabled()) app->log(a.text(0));
        return none();
    });
    // Without a viewer session there is no control channel: the input is dropped silently.
    b.ui("goapi_input", "", {A::text}, [app](const bridgeArgs& a) {
        app->viewer().sendInput(a.text(0));
        return none();
    });
    b.task("goapi_close_session", "", {A::text}, [app](const bridgeArgs& a) {
        app->viewer().finishSpecificSession(trim(a.text(0)), "closed_by_user");
        return none();
    });
    b.ui("goapi_set_active_session", "", {A::text}, [app](const bridgeArgs& a) {
        app->viewer().setActiveSession(trim(a.text(0)));
        return none();
    });
    b.ui("goapi_toggle_compact", "ToggleCompact", {}, [win](const bridgeArgs&) {
        if (win.toggleCompact) win.toggleCompact();
        return none();
    });
    // The choice is trimmed and lower-cased before it is applied, so " Tray " arrives as "tray".
    b.ui("goapi_close_choice", "Close_choice", {A::text, A::boolean}, [app](const bridgeArgs& a) {
        app->applyCloseChoice(toLower(trim(a.text(0))), a.boolean(1));
        return none();
    });
    b.ui("goapi_minimize", "Minimize", {}, [app, win](const bridgeArgs&) {
        app->log("window: minimize requested");
        if (win.minimize) win.minimize();
        return none();
    });
    b.ui("goapi_copy_logs", "Copy_logs", {A::textList}, [app](const bridgeArgs& a) {
        app->copyLogs(a.textList(0));
        return none();
    });
    b.ui("goapi_save_logs", "Save_logs", {A::textList}, [app](const bridgeArgs& a) {
        app->saveLogs(a.textList(0));
        return none();
    });
    b.ui("goapi_addressbook_load", "Addressbook_load", {}, [](const bridgeArgs&) { return text(addressBookLoad()); });
    b.ui("goapi_addressbook_save", "Addressbook_save", {A::text},
         [](const bridgeArgs& a) { return text(addressBookSave(a.text(0))); });
    // A store passed in through the dependencies is used if present; otherwise one over the user
    // folders is made. The recording and screenshot calls share it.
    auto rec = d.recordings ? d.recordings : makeUserRecordingStore();
    b.ui("goapi_recording_start", "Recording_start", {A::text},
         [rec](const bridgeArgs& a) { return text(rec->Recording_start(a.text(0))); });
    b.ui("goapi_recording_append", "Recording_append", {A::text, A::text},
         [rec](const bridgeArgs& a) { return text(rec->Recording_append(a.text(0), a.text(1))); });
    b.ui("goapi_recording_finish", "Recording_finish", {A::text},
         [rec](const bridgeArgs& a) { return text(rec->Recording_finish(a.text(0))); });
    b.ui("goapi_recording_preview", "Recording_preview", {A::text, A::text},
         [rec](const bridgeArgs& a) { return text(rec->Recording_preview(a.text(0), a.text(1))); });
    b.ui("goapi_recording_cancel", "Recording_cancel", {A::text},
         [rec](const bridgeArgs& a) { return text(rec->Recording_cancel(a.text(0))); });
    b.ui("goapi_recordings_list", "Recordings_list", {}, [rec](const bridgeArgs&) { return text(rec->Recordings_list()); });
    b.ui("goapi_recordings_delete", "Recordings_delete", {A::text},
         [rec](const bridgeArgs& a) { return text(rec->Recordings_delete(a.text(0))); });
    b.ui("goapi_recordings_rename", "Recordings_rename", {A::text, A::text},
         [rec](const bridgeArgs& a) { return text(rec->Recordings_rename(a.text(0), a.text(1))); });
    // The file calls pass their arguments unchanged and return the file layer's reply text as is.
    b.ui("goapi_file_list", "File_list", {A::text}, [](const bridgeArgs& a) { return text(File_list(a.text(0))); });
    b.ui("goapi_file_read_open", "File_read_open", {A::text},
         [](const bridgeArgs& a) { return text(File_read_open(a.text(0))); });
    b.ui("goapi_file_read_chunk", "File_read_chunk", {A::text, A::integer},
         [](const bridgeArgs& a) { return text(File_read_chunk(a.text(0), a.integer(1))); });
    b.ui("goapi_file_read_close", "File_read_close", {A::text},
         [](const bridgeArgs& a) { return text(File_read_close(a.text(0))); });
    b.ui("goapi_file_write_open", "File_write_open", {A::text},
         [](const bridgeArgs& a) { return text(File_write_open(a.text(0))); });
    b.ui("goapi_file_write_chunk", "File_write_chunk", {A::text, A::text},
         [](const bridgeArgs& a) { return text(File_write_chunk(a.text(0), a.text(1))); });
    b.ui("goapi_file_write_close", "File_write_close", {A::text, A::boolean},
         [](const bridgeArgs& a) { return text(File_write_close(a.text(0), a.boolean(1))); });
    b.ui("goapi_file_delete", "File_delete", {A::text}, [](const bridgeArgs& a) { return text(File_delete(a.text(0))); });
    b.ui("goapi_file_rename", "File_rename", {A::text, A::text},
         [](const bridgeArgs& a) { return text(File_rename(a.text(0), a.text(1))); });
    b.ui("goapi_file_stat", "File_stat", {A::text}, [](const bridgeArgs& a) { return text(File_stat(a.text(0))); });
    b.ui("goapi_file_mkdir", "File_mkdir", {A::text}, [](const bridgeArgs& a) { return text(File_mkdir(a.text(0))); });
    b.ui("goapi_clipboard_get", "Clipboard_get", {},
         [clipboardCall](const bridgeArgs&) { return clipboardCall([](ClipboardService& c) { return c.Clipboard_get(); }); });
    b.ui("goapi_clipboard_set", "Clipboard_set", {A::text}, [clipboardCall](const bridgeArgs& a) {
        // The payload is copied before the inner lambda captures it by reference. clipboardCall
        // runs that lambda before it returns, so the reference stays valid.
        std::string payload = a.text(0);
        return clipboardCall([&](ClipboardService& c) { return c.Clipboard_set(payload); });
    });
    b.ui("goapi_clipboard_temp_dir", "Clipboard_temp_dir", {}, [clipboardCall](const bridgeArgs&) {
        return clipboardCall([](ClipboardService& c) { return c.Clipboard_temp_dir(); });
    });
    b.ui("goapi_screenshot_save", "Screenshot_save", {A::text},
         [rec](const bridgeArgs& a) { return text(rec->Screenshot_save(a.text(0))); });
    // The download runs through runTask, and done is called from that task with the reply text.
    b.later("goapi_update_agent", "", {}, [app, runTask](const bridgeArgs&, bridgeDone done) {
        runTask([app, done] { done(text(downloadUpdate(*app))); });
    });
    b.task("goapi_accept_pending", "Accept_pending", {A::text}, [app](const bridgeArgs& a) {
        // A session id that is empty after trimming is ignored.
        std::string sid = trim(a.text(0));
        if (!sid.empty()) app->acceptPending(sid);
        return none();
    });
    b.task("goapi_reject_pending", "Reject_pending", {A::text}, [app](const bridgeArgs& a) {
        std::string sid = trim(a.text(0));
        if (!sid.empty()) app->rejectPending(sid);
        return none();
    });
    b.ui("goapi_set_password", "Set_password", {A::text, A::text},
         [app](const bridgeArgs& a) { return text(app->setPassword(a.text(0), a.text(1))); });
    // Posts go through one ordered worker: they reach the broker in the page's order.
    b.later("goapi_send_auth", "Send_auth", {A::text, A::text}, [app](const bridgeArgs& a, bridgeDone done) {
        // The session id and password are copied into the closure because the posted task may run
        // after this lambda has returned.
        app->viewer().postInOrder([app, sid = trim(a.text(0)), pwd = a.text(1), done] {
            app->sendAuth(sid, pwd);
            done(none());
        });
    });
    b.ui("goapi_set_codec", "Set_codec", {A::text}, [app](const bridgeArgs& a) {
        app->setCodec(trim(a.text(0)));
        return none();
    });
    b.ui("goapi_profile_load", "Profile_load", {}, [](const bridgeArgs&) { return text(profileLoad()); });
    b.ui("goapi_profile_save", "Profile_save", {A::text},
         [](const bridgeArgs& a) { return text(profileSave(a.text(0))); });
    b.ui("goapi_profile_avatar_save", "Profile_avatar_save", {A::text},
         [](const bridgeArgs& a) { return text(profileAvatarSave(a.text(0))); });
    b.ui("goapi_set_debug_logs", "Set_debug_logs", {A::boolean}, [app](const bridgeArgs& a) {
        app->setDebugLogs(a.boolean(0));
        return none();
    });
    // The signalling bridge waits on the broker: it answers from workers, never on the UI thread.
    b.later("goapi_webrtc_turn", "Webrtc_turn", {}, [app, runTask](const bridgeArgs&, bridgeDone done) {
        // The TURN query runs through runTask, and its reply text is handed to done from there.
        runTask([app, done] { done(text(app->viewer().webrtcTurn())); });
    });
    b.later("goapi_webrtc_get_signals", "Webrtc_get_signals", {A::text, A::integer, A::integer},
            [app, runTask](const bridgeArgs& a, bridgeDone done) {
                // The after and wait integers are copied into the task with the session id and
                // passed on unchanged to webrtcGetSignals.
                runTask([app, done, sid = a.text(0), after = a.integer(1), wait = a.integer(2)] {
                    done(text(app->viewer().webrtcGetSignals(sid, after, wait)));
                });
            });
    b.later("goapi_webrtc_post_signal", "Webrtc_post_signal", {A::text, A::text, A::text},
            [app](const bridgeArgs& a, bridgeDone done) {
                // Signal posts share the ordered worker used by Send_auth, so an auth and the
                // signals that follow it keep their order.
                app->viewer().postInOrder([app, done, sid = a.text(0), type = a.text(1), payload = a.text(2)] {
                    done(text(app->viewer().webrtcPostSignal(sid, type, payload)));
                });
            });
    return reg;
}

}  // namespace velkor
