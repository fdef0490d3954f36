#include "application.h"

#include "attempt/runner.h"

void Application::Command1_Cmd() {
    // trimmed() removes Unicode white space: the ideographic and no-break spaces included.
    const QString url = in_urlVar.get().trimmed();
    const QString ck = in_ckVar.get().trimmed();
    attempt::run(
        url.toStdString(), ck.toStdString(), options_,
        [this](const std::string& pair) {
            out_urlVar.set(QString::fromStdString(pair));
            out_url->home(
                false);  // show where the video link begins, not where the audio link ends
        },
        program_);
}
