/*
 * Runs the whole resolve path against a local fake service, once over plain HTTP and once over TLS
 * with a test certificate authority. For each, the sample page is served, fetched with a cookie,
 * its hydration data extracted and its stream links resolved, and exactly the expected link pair
 * must come out.
 */
#include <gtest/gtest.h>

#include "fake_service.h"
#include "resolve/resolve.h"
#include "test_pki.h"
#include "watch_page.h"

namespace {

using fake::FakeService;

TEST(EndToEnd, FakeServicePageBecomesTheLinkPair) {
    const fake::TestPki pki;
    FakeService plain;
    FakeService secure("127.0.0.1", &pki.loopback);
    for (FakeService* service : {&plain, &secure}) {
        service->serve("/7018108021595177510", {200, fake::samplePage(), "text/html", {}});
        const resolve::WatchPage page =
            resolve::fetchWatchPage(service->url("/7018108021595177510"), "sessionid=1",
                                    {.trustedCertificates = pki.authorityPem});
        const resolve::HydratedData datas = resolve::extractHydratedData(page.text);
        std::vector<std::string> shown;
        resolve::resolveStreamLinks(datas, [&](const std::string& pair) { shown.push_back(pair); });
        EXPECT_EQ(shown, std::vector<std::string>{fake::expectedPair()});
    }
}

}  // namespace
