#pragma once

#include <string>
#include <string_view>

namespace resolve {

// The site that the user's cookie belongs to when it was given for `host` (a host as readLink
// writes it), as a browser reckons a cookie set for a domain: the host's registrable domain by the
// Public Suffix List, so that "www.ixigua.com" and "v.ixigua.com" share "ixigua.com" while
// "ixigua.com.cn" and "www.ixigua.com.evil.test" are sites of their own. A host without a
// registrable domain (an IP address, "localhost", a public suffix) is a site by itself.
std::string siteOf(std::string_view host);

}  // namespace resolve
