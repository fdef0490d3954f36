#include "resolve/site.h"

#include <gtest/gtest.h>

namespace {

// Hosts share a site, and with it the user's cookie, where this names the same one.
TEST(SiteOf, IsTheRegistrableDomainByThePublicSuffixList) {
    const struct {
        const char* host;
        const char* site;
    } cases[] = {
        {"www.ixigua.com", "ixigua.com"},
        {"v.ixigua.com", "ixigua.com"},
        {"ixigua.com", "ixigua.com"},
        {"www.ixigua.com.evil.test", "evil.test"},
        {"ixigua.com.cn", "ixigua.com.cn"},  // "com.cn" is a public suffix
        {"www.ixigua.com.cn", "ixigua.com.cn"},
        {"a.b.example.co.uk", "example.co.uk"},
        {"user.github.io", "user.github.io"},  // a suffix whose owner gives out its names
        {"www.ixigua.com.", "ixigua.com."},    // with a trailing dot, another host
        {"xn--zca.example", "xn--zca.example"},
        // No registrable domain: the host alone.
        {"127.0.0.1", "127.0.0.1"},
        {"10.0.0.1", "10.0.0.1"},
        {"[::1]", "[::1]"},
        {"[2001:db8::1]", "[2001:db8::1]"},
        {"localhost", "localhost"},
        {"a.localhost", "a.localhost"},
        {"com.cn", "com.cn"},
        {"example", "example"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve::siteOf(c.host), c.site) << c.host;
}

}  // namespace
