#include "application.h"

#include "attempt/runner.h"
#include "link_pair.h"

void Application::Command1_Cmd() {
    if (!written_.isEmpty() && out_urlVar.get() == written_) out_urlVar.set(QString());
    written_.clear();
    // trimmed() removes Unicode white space: the ideographic and no-break spaces included.
    const QString url = in_urlVar.get().trimmed();
    const QString ck = in_ckVar.get().trimmed();
    attempt::run(
        url.toStdString(), ck.toStdString(), options_,
        [this](const std::string& pair) {
            written_ = showablePair(pair);
            out_urlVar.set(written_);
            // Show where the video link begins, not where the audio link ends.
            out_url->home(false);
        },
        program_);
}
