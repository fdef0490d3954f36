#include "command.h"

#include <QCoreApplication>

#include <memory>

#include "failure_report.h"

namespace {

// Bounds the delivery of queued input should events keep coming (a mouse moving over the window);
// it ends as soon as nothing is pending.
constexpr int queuedInputMilliseconds = 100;

}  // namespace

void connectCommand(QAbstractButton* button, const char* callback, std::function<void()> action) {
    auto running = std::make_shared<bool>(false);
    QObject::connect(button, &QAbstractButton::clicked, button, [=] {
        if (*running) return;
        *running = true;
        runCallback(callback, action);
        QCoreApplication::processEvents(QEventLoop::AllEvents, queuedInputMilliseconds);
        *running = false;
    });
}
