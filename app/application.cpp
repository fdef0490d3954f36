#include "application.h"

#include <QEvent>
#include <QScopeGuard>
#include <QTimer>

#include "attempt/runner.h"
#include "desktop.h"
#include "link_pair.h"

Application::Application(QWidget* master, resolve::FetchOptions options, attempt::Program program)
    : Application_ui(master),
      options_(std::move(options)),
      program_(std::move(program)),
      next_(program_) {
    // The start of a process costs the window's start-up nothing once the window is drawn.
    afterFirstFrame(this, [this] { prepareNext(); });
    // Closing the window ends the process that waits with it.
    top->installEventFilter(this);
}

void Application::Command1_Cmd() {
    if (!written_.isEmpty() && out_urlVar.get() == written_) out_urlVar.set(QString());
    written_.clear();
    // trimmed() removes Unicode white space: the ideographic and no-break spaces included.
    const QString url = in_urlVar.get().trimmed();
    const QString ck = in_ckVar.get().trimmed();

    delete nextWatch_;
    nextWatch_ = nullptr;
    std::unique_ptr<attempt::Process> process;
    // However the attempt ends, its process is stopped and the next one started once the event
    // loop has shown the answer.
    const auto next = qScopeGuard([this, &process] {
        next_.retire(std::move(process));
        QTimer::singleShot(0, this, [this] { prepareNext(); });
    });
    process = next_.take();
    attempt::run(*process, url.toStdString(), ck.toStdString(), options_,
                 [this](const std::string& pair) {
                     written_ = showablePair(pair);
                     out_urlVar.set(written_);
                     // Show where the video link begins, not where the audio link ends.
                     out_url->home(false);
                 });
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    if (watched == top && event->type() == QEvent::Close) {
        delete nextWatch_;
        nextWatch_ = nullptr;
        next_ = attempt::Spare(program_);
    }
    return false;
}

void Application::prepareNext() {
    if (!top->isVisible()) return;
    next_.prepare();
    watchNext();
}

void Application::watchNext() {
    delete nextWatch_;
    nextWatch_ = nullptr;
    const attempt::Process* waiting = next_.waiting();
    if (waiting == nullptr) return;
    nextWatch_ = new QSocketNotifier(waiting->channel(), QSocketNotifier::Read, this);
    connect(nextWatch_, &QSocketNotifier::activated, this, &Application::nextEnded);
}

void Application::nextEnded() {
    // Deleted later: this runs in the notifier's own signal.
    nextWatch_->setEnabled(false);
    nextWatch_->deleteLater();
    nextWatch_ = nullptr;
    if (next_.replace()) watchNext();
}
