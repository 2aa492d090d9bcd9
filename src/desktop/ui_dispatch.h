#pragma once
// Runs work on the Qt UI thread from any thread (a queued call). Work posted before the UI
// exists or after it has gone is dropped.
#include <functional>

class QObject;

namespace velkor {

void dispatchToUI(std::function<void()> fn);
// Set by the window start-up to an object that lives on the UI thread; nullptr when it ends.
void setUIDispatchTarget(QObject* target);

}  // namespace velkor
