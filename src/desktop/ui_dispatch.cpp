/*
 * Keeps one UI-thread target object and posts work to it as queued calls.
 */
#include "desktop/ui_dispatch.h"

#include <mutex>

#include <QMetaObject>
#include <QObject>

namespace velkor {
namespace {

std::mutex gMu;
QObject* gTarget = nullptr;

}  // namespace

void setUIDispatchTarget(QObject* target) {
    std::lock_guard lock(gMu);
    gTarget = target;
}

void dispatchToUI(std::function<void()> fn) {
    // The lock is held while posting, so once the target is cleared, no new call reaches the old
    // object.
    std::lock_guard lock(gMu);
    if (!gTarget) return;
    QMetaObject::invokeMethod(gTarget, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

}  // namespace velkor
