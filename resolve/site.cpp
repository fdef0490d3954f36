#include "resolve/site.h"

#include <arpa/inet.h>
#include <libpsl.h>

namespace resolve {

std::string siteOf(std::string_view host) {
    std::string name(host);
    in_addr ipv4{};
    if (name.starts_with('[') || inet_pton(AF_INET, name.c_str(), &ipv4) == 1) return name;
    // The list compiled into libpsl: no file is read, and every run reads the same list. Were
    // there none, each host would be a site by itself, which sends the cookie to fewer hosts.
    const psl_ctx_t* list = psl_builtin();
    const char* domain = list != nullptr ? psl_registrable_domain(list, name.c_str()) : nullptr;
    return domain != nullptr ? std::string(domain) : name;
}

}  // namespace resolve
