/*
 * Carries one page call into the registry on the UI thread and answers its envelope. A "later"
 * answer arrives through the settled signal, tagged with the id that the envelope's pending field
 * carried.
 */
#include "desktop/bridge_host.h"

#include <QPointer>

#include "desktop/ui_dispatch.h"

namespace velkor {

bridgeHost::bridgeHost(const bridgeRegistry& reg, bridgeRegistry::TaskRunner runTask, QObject* parent)
    : QObject(parent), reg_(reg), runTask_(std::move(runTask)) {}

QString bridgeHost::call(const QString& name, const QString& argsJson) {
    const int id = ++nextID_;
    QPointer<bridgeHost> self(this);
    // The QPointer drops a late completion, which may come from any thread, if the host is gone by
    // the time it reaches the UI thread.
    bridgeDone done = [self, id](bridgeReply reply) {
        dispatchToUI([self, id, env = bridgeReplyEnvelope(reply)] {
            if (self) emit self->settled(id, QString::fromStdString(env));
        });
    };
    auto o = reg_.call(name.toStdString(), argsJson.toStdString(), runTask_, std::move(done));
    return QString::fromStdString(bridgeEnvelope(o, id));
}

}  // namespace velkor
