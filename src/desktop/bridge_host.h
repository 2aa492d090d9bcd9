#pragma once
// The host object the page's shim talks to over the web channel: one call for every binding,
// and a signal that settles calls whose answer comes later.
#include <functional>

#include <QObject>
#include <QString>

#include "desktop/bridge_table.h"

namespace velkor {

class bridgeHost : public QObject {
    Q_OBJECT
public:
    bridgeHost(const bridgeRegistry& reg, bridgeRegistry::TaskRunner runTask, QObject* parent = nullptr);

    // Answers an envelope (see bridgeEnvelope); runs on the UI thread.
    Q_INVOKABLE QString call(const QString& name, const QString& argsJson);

signals:
    void settled(int id, const QString& envelope);

private:
    const bridgeRegistry& reg_;
    bridgeRegistry::TaskRunner runTask_;
    int nextID_ = 0;
};

}  // namespace velkor
