// Serves a sample watch page on the loopback address, so that the window can be tried without
// access to the video service: paste the printed link, press Start, and the pair appears.
#include <csignal>
#include <iostream>

#include "codings.h"
#include "fake_service.h"
#include "watch_page.h"

int main() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the server's threads start, so that they inherit the mask and sigwait
    // below receives the signal.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    fake::FakeService service;
    const std::string path = "/7018108021595177510";
    const std::string page = fake::samplePage();
    service.serve(path, {200, page, "text/html; charset=utf-8", {}, fake::brotli(page, 11)});
    std::cout << "Sample service running. Paste this link into the window's link field:\n\n    "
              << service.url(path)
              << "\n\nAny cookie will do: it goes only to the video service's site, not to this "
                 "one. The top field should then show:\n\n"
              << fake::expectedPair() << "\n\nPress Ctrl+C to stop." << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
