// Stands in for link resolution in a build of the window without it (window_without_fetch), so
// that the window's own start-up can be told apart from that of libcurl and its libraries.

#include "resolve/resolve.h"

namespace resolve {

namespace {

[[noreturn]] void elsewhere(const char* operation) {
    throw Error(operation, "this build of the window makes no attempts");
}

}  // namespace

WatchPage fetchWatchPage(std::string_view /*url*/, std::string_view /*cookie*/,
                         const FetchOptions& /*options*/) {
    elsewhere("fetchWatchPage");
}

HydratedData extractHydratedData(const WatchPage& /*page*/) { elsewhere("extractHydratedData"); }

void resolveStreamLinks(const rapidjson::Value& /*data*/, const LinkSink& /*sink*/) {
    elsewhere("resolveStreamLinks");
}

}  // namespace resolve
