#include "resolve/transfer.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "resolve/error.h"
#include "resolve/printable.h"

namespace resolve::detail {

void initialiseCurlOnce() {
    static const bool initialised = [] {
        // libcurl would write the secrets of every TLS connection to the file this names.
        unsetenv("SSLKEYLOGFILE");
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw Error(operation::fetchWatchPage,
                        "cannot start the HTTP client (libcurl failed to initialise)");
        return true;
    }();
    (void)initialised;
}

namespace {

// Which version of a file or folder was read: a system update replaces the certificates' file
// or changes the folder.
struct Version {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};

    static Version of(const std::string& path) {
        struct stat status {};
        if (path.empty() || stat(path.c_str(), &status) != 0) return {};
        return {status.st_dev, status.st_ino, status.st_size, status.st_ctim};
    }
    bool operator==(const Version& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct SystemTrust {
    Store store;
    std::string file;
    std::string folder;
    Version fileVersion;
    Version folderVersion;

    // The store, unless the system's certificates have changed since it was read: a process
    // may wait long for its fetch.
    X509_STORE* current() const {
        return store != nullptr && Version::of(file) == fileVersion &&
                       Version::of(folder) == folderVersion
                   ? store.get()
                   : nullptr;
    }
};

SystemTrust& systemTrust() {
    static SystemTrust trust;
    return trust;
}

std::string defaultPlace(CURLINFO which) {
    const std::unique_ptr<CURL, void (*)(CURL*)> probe(curl_easy_init(), &curl_easy_cleanup);
    char* place = nullptr;
    if (probe == nullptr || curl_easy_getinfo(probe.get(), which, &place) != CURLE_OK ||
        place == nullptr)
        return {};
    return place;
}

// libcurl has made the connection's TLS context; it trusts the store read ahead.
CURLcode useSystemTrust(CURL* /*curl*/, void* context, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

std::string duration(std::chrono::milliseconds time) {
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s"
                                    : std::to_string(time.count()) + " ms";
}

std::string megabytes(std::size_t bytes) {
    return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                  : std::to_string(bytes) + " bytes";
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

// What a transport fault is, in the program's words: libcurl's own wording changes between its
// versions, so it follows in parentheses as the detail. `connected` tells a limit that ended the
// lookup or the connection from one that ended the transfer.
std::string transportFault(CURLcode rc, std::string_view detail, bool connected,
                           std::chrono::milliseconds connectLimit) {
    std::string what;
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST: what = "cannot find the server's host"; break;
        case CURLE_COULDNT_RESOLVE_PROXY: what = "cannot find the proxy's host"; break;
        case CURLE_COULDNT_CONNECT: what = "cannot connect to the server"; break;
        case CURLE_OPERATION_TIMEDOUT:
            what = connected
                       ? "the transfer timed out"
                       : "no connection within the connect limit of " + duration(connectLimit);
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            what = "the server's certificate is not trusted";
            break;
        case CURLE_SSL_CONNECT_ERROR: what = "the secure connection failed"; break;
        case CURLE_PARTIAL_FILE: what = "the connection closed before the page was complete"; break;
        case CURLE_BAD_CONTENT_ENCODING: what = "the page's coding is corrupt"; break;
        case CURLE_GOT_NOTHING: what = "the server closed the connection without an answer"; break;
        case CURLE_SEND_ERROR: what = "the connection failed while sending the request"; break;
        case CURLE_RECV_ERROR: what = "the connection failed while receiving"; break;
        default: what = "the transfer failed"; break;
    }
    return what + " (" + printable(detail.empty() ? curl_easy_strerror(rc) : detail) + ")";
}

// libcurl decodes every coding it knows, also one that the request did not offer, such as
// zstd, whose windows of up to 128 MiB a chain of them multiplies. Of the codings in `value`
// (a Content-Encoding field's), the first that was not offered.
std::optional<std::string> unofferedCoding(std::string_view value) {
    for (std::size_t from = 0; from <= value.size();) {
        const std::size_t comma = std::min(value.find(',', from), value.size());
        std::string_view coding = value.substr(from, comma - from);
        from = comma + 1;
        const std::size_t first = coding.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) continue;
        coding = coding.substr(first, coding.find_last_not_of(" \t\r\n") - first + 1);
        bool offered = false;
        for (const std::string_view known : {"gzip", "x-gzip", "deflate", "br", "identity"})
            offered =
                offered || (coding.size() == known.size() && startsWithIgnoringCase(coding, known));
        if (!offered) return printable(coding, 40);
    }
    return std::nullopt;
}

}  // namespace

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1; the C library's headers may not name it yet
#endif

// The room is fresh memory each time, and filling it 4 KiB at a time costs a page fault each,
// some 30 us on the project's virtual machine: 15 ms for 2 MiB, against 0.1 ms for one huge page.
// A huge page holds only where its 2 MiB lie wholly in the advised mapping, so the room is made a
// page short of a whole number of them: with the allocator's header, the mapping that malloc makes
// for it is then a whole number of huge pages, which Linux places on a huge-page boundary (6.7
// on). Advised from the page of that header, all of it can be in huge pages; the first one, which
// the header made of small pages before the advice, is collapsed at once. Otherwise the room's
// first 0 to 2 MiB, as the allocator happened to place it, went to small pages (the room/
// benchmarks in bench/resolve_bench.cpp).
void makeRoomInHugePages(std::string& room, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    if (bytes < hugePage || bytes > room.max_size() - 2 * hugePage) return room.reserve(bytes);
    room.reserve((bytes + page + hugePage - 1) / hugePage * hugePage - page);
    auto address = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
    char* const begin = room.data();
    char* const end = begin + room.capacity();
    // From the page that holds the allocator's header: advice changes no byte.
    char* const from = begin - address(begin) % page;
    char* const to = end - address(end) % page;
    (void)madvise(from, static_cast<std::size_t>(to - from), MADV_HUGEPAGE);
    if (address(from) % hugePage == 0) (void)madvise(from, hugePage, MADV_COLLAPSE);
}

namespace {

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
    return std::string(std::unique_ptr<char, CurlFree>(text).get());
}

using UrlHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;
using SlistHandle = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// An empty query ("?" alone) is sent by libcurl 7.88 and dropped by 8.14, whatever the parts it
// is handed; without it, every version sends the same request, which a server answers alike.
std::string curlText(const Link& link) {
    std::string text = link.text();
    if (link.query && link.query->empty()) text.pop_back();
    return text;
}

// The link in libcurl's URL handle, checked as checkedText() tells.
UrlHandle curlUrl(const Link& link) {
    UrlHandle url(curl_url(), &curl_url_cleanup);
    if (url == nullptr)
        throw Error(operation::fetchWatchPage, "cannot check the link: out of memory");
    const std::string text = curlText(link);
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
    if (rc != CURLUE_OK)
        throw Error(operation::fetchWatchPage, "cannot fetch " + link.brief() +
                                                   ": the HTTP client cannot read the link (" +
                                                   curl_url_strerror(rc) + ")");
    const bool same = urlPart(url.get(), CURLUPART_SCHEME) == std::string(link.scheme()) &&
                      urlPart(url.get(), CURLUPART_HOST) == link.host &&
                      urlPart(url.get(), CURLUPART_PORT) ==
                          (link.port ? std::optional(std::to_string(*link.port)) : std::nullopt) &&
                      urlPart(url.get(), CURLUPART_PATH) == link.path() &&
                      urlPart(url.get(), CURLUPART_QUERY) ==
                          (link.query && !link.query->empty() ? link.query : std::nullopt) &&
                      !urlPart(url.get(), CURLUPART_USER) &&
                      !urlPart(url.get(), CURLUPART_PASSWORD);
    if (!same)
        throw Error(operation::fetchWatchPage,
                    "cannot fetch " + link.brief() +
                        ": the HTTP client reads the link differently from a browser");
    return url;
}

}  // namespace

bool prepareSystemTrust(const char* file, const char* folder) {
    initialiseCurlOnce();
    systemTrust() = {};
    // The store is handed to libcurl's TLS library: it must be this program's OpenSSL.
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    const std::string ours = "OpenSSL/" + std::to_string(OPENSSL_version_major()) + "." +
                             std::to_string(OPENSSL_version_minor()) + "." +
                             std::to_string(OPENSSL_version_patch());
    if (version == nullptr || version->ssl_version == nullptr ||
        std::string_view(version->ssl_version).substr(0, ours.size()) != ours)
        return false;
    SystemTrust trust{Store(X509_STORE_new()),
                      file == nullptr ? defaultPlace(CURLINFO_CAINFO) : file,
                      folder == nullptr ? defaultPlace(CURLINFO_CAPATH) : folder,
                      {},
                      {}};
    // Where libcurl names no place, it trusts what its TLS library finds: left to it.
    if (trust.store == nullptr || (trust.file.empty() && trust.folder.empty())) return false;
    trust.fileVersion = Version::of(trust.file);
    trust.folderVersion = Version::of(trust.folder);
    // As libcurl loads them: the file's certificates now, the folder's by hash as a chain needs
    // them; a file that cannot be read is left for libcurl to report at the fetch.
    if (!trust.file.empty() && X509_STORE_load_file(trust.store.get(), trust.file.c_str()) != 1)
        return false;
    if (!trust.folder.empty() && X509_STORE_load_path(trust.store.get(), trust.folder.c_str()) != 1)
        return false;
    // Changed while it was read: what was read may be neither version.
    if (trust.current() == nullptr) return false;
    // libcurl's own flags for a store it loads.
    X509_STORE_set_flags(trust.store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    systemTrust() = std::move(trust);
    return true;
}

void forgetSystemTrust() { systemTrust() = {}; }

std::string checkedText(const Link& link) {
    initialiseCurlOnce();
    curlUrl(link);
    return curlText(link);
}

Transfer::Transfer(const FetchOptions& options)
    : options_(options),
      curl_((initialiseCurlOnce(), curl_easy_init())),
      deadline_(Clock::now() + options.totalTimeout) {
    if (curl_ == nullptr)
        throw Error(operation::fetchWatchPage, "cannot start a transfer: out of memory");
    samples_.push_back({Clock::now(), 0});
    set(CURLOPT_ERRORBUFFER, error_.data());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by the caller, one request at a time, so that every rule about
    // where a request may go is applied in one place.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // With the accept-encoding field already in the header list, "" makes libcurl decode every
    // coding it knows without adding a second field; takeHeader refuses those not offered.
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.trustedCertificates.empty()) {
        curl_blob certificates{const_cast<char*>(options.trustedCertificates.data()),
                               options.trustedCertificates.size(), CURL_BLOB_COPY};
        set(CURLOPT_CAINFO_BLOB, &certificates);
        set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    } else if (X509_STORE* store = systemTrust().current()) {
        // The system's certificates as they were read ahead, for the server and for an https
        // proxy alike (libcurl's defaults name the same for both): libcurl reads none, so it
        // adds nothing to the store either. Held for the transfer's every connection.
        X509_STORE_up_ref(store);
        trust_.reset(store);
        set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
        set(CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
        set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
        set(CURLOPT_SSL_CTX_FUNCTION, &useSystemTrust);
        set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(store));
    }
    // The program reads no environment variable of its own; the libraries read theirs, as for
    // curl or any other program on the system. libcurl: a proxy from http_proxy (not
    // HTTP_PROXY, which a CGI program gets from a request), https_proxy or HTTPS_PROXY,
    // all_proxy or ALL_PROXY (http, https, socks4, socks4a, socks5 or socks5h), and the hosts
    // to reach directly from no_proxy or NO_PROXY. OpenSSL: OPENSSL_CONF, the configuration it
    // loads, which may load modules of its own; not SSL_CERT_FILE or SSL_CERT_DIR, as libcurl
    // names the system's certificates itself. The C library's resolver: RES_OPTIONS,
    // LOCALDOMAIN and HOSTALIASES, besides /etc/resolv.conf, /etc/hosts and /etc/nsswitch.conf.
    // SSLKEYLOGFILE is removed before libcurl starts (initialiseCurlOnce).

    // The header fields go to the server only, never in a proxy's CONNECT request...
    set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    // ...and the proxy's answer to it is no part of the response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A name lookup that has not ended by the connect limit is left to end on its own: without
    // this, cleanup waits for the resolver's thread, however long the system's resolver is set
    // to try.
    set(CURLOPT_QUICK_EXIT, 1L);
    // Timeouts by signal would disturb the program's other threads.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(CURLOPT_HEADERDATA, this);
    // Called at least once a second, also while nothing arrives: the attempt's own clock.
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
}

Transfer::~Transfer() { curl_easy_cleanup(curl_); }

// Every option is checked: a rejected option would silently leave its limit unset.
template <typename T>
void Transfer::set(CURLoption option, T value) {
    if (const CURLcode rc = curl_easy_setopt(curl_, option, value); rc != CURLE_OK)
        throw Error(operation::fetchWatchPage,
                    std::string("cannot set up the request: ") + curl_easy_strerror(rc));
}

Response Transfer::get(const Link& target, const std::vector<std::string>& headers) {
    UrlHandle url = curlUrl(target);
    auto failure = [&](const std::string& why) {
        return Error(operation::fetchWatchPage, "cannot fetch " + target.brief() + ": " + why);
    };

    SlistHandle list(nullptr, &curl_slist_free_all);
    for (const std::string& line : headers) {
        curl_slist* longer = curl_slist_append(list.get(), line.c_str());
        if (longer == nullptr)
            throw Error(operation::fetchWatchPage, "cannot set up the request: out of memory");
        (void)list.release();
        list.reset(longer);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0)
        throw failure("the page took longer than " + duration(options_.totalTimeout));
    set(CURLOPT_CURLU, url.get());
    set(CURLOPT_HTTPHEADER, list.get());
    url_ = std::move(url);
    headers_ = std::move(list);
    set(CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::min(options_.connectTimeout, left).count()));
    // A backstop only: the progress callback ends the transfer at the deadline with its reason.
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()) + 2000L);

    receivedBefore_ += headerBytes_ + bodyBytes_;
    headerBytes_ = 0;
    bodyBytes_ = 0;
    decodedBytes_ = 0;
    body_ = std::string();
    roomMade_ = false;
    repair_ = utf8::Repair();
    encoded_ = false;
    location_.reset();
    stopped_.clear();
    error_[0] = '\0';
    const CURLcode rc = curl_easy_perform(curl_);
    if (!stopped_.empty()) throw failure(stopped_);

    Response response;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response.status);
    // takeHeader stopped the transfer there, which libcurl reports as a failure to write.
    if (location_) {
        response.location = std::move(location_);
        return response;
    }
    if (rc != CURLE_OK) {
        curl_off_t connectTime = 0;
        const bool connected =
            curl_easy_getinfo(curl_, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK &&
            connectTime > 0;
        throw failure(
            transportFault(rc, error_.data(), connected, std::min(options_.connectTimeout, left)));
    }
    if (!repair_.finish(body_, options_.maxPageBytes)) throw failure(tooLargeOnceRepaired());
    response.body = std::move(body_);
    return response;
}

std::size_t Transfer::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->takeBody(data, size * count) ? size * count : 0;
}

std::size_t Transfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->takeHeader(data, size * count) ? size * count : 0;
}

int Transfer::onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(self);
    transfer->bodyBytes_ = static_cast<std::size_t>(std::max<curl_off_t>(received, 0));
    return transfer->keepsPace(transfer->bodyBytes_) ? 0 : 1;
}

// The page is written once, as it arrives, into room for the most it can become, so that it is
// never copied to grow: a body of known length that is not encoded can become three times that
// length once its invalid bytes are replaced; any other, the page limit. Room that is not
// written takes address space only.
void Transfer::makeRoom() {
    std::size_t most = options_.maxPageBytes;
    curl_off_t length = -1;
    if (!encoded_ &&
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0 && static_cast<std::size_t>(length) <= most / 3)
        most = static_cast<std::size_t>(length) * 3;
    try {
        makeRoomInHugePages(body_, most);
    } catch (const std::bad_alloc&) {
        // Where address space is short, the page grows as it arrives instead.
    }
}

// The page is held whole, so it is bounded where it grows: counted after decoding, which a small
// compressed body can make very large, and again once invalid bytes are replaced.
bool Transfer::takeBody(const char* data, std::size_t size) {
    if (!roomMade_) {
        makeRoom();
        roomMade_ = true;
    }
    if (size > options_.maxPageBytes - decodedBytes_) {
        stopped_ = "the page is larger than " + megabytes(options_.maxPageBytes) +
                   ", the most that is read";
        return false;
    }
    decodedBytes_ += size;
    try {
        if (repair_.add({data, size}, body_, options_.maxPageBytes)) return true;
        stopped_ = tooLargeOnceRepaired();
    } catch (const std::bad_alloc&) {
        stopped_ = "the page is too large to hold in memory";
    }
    return false;
}

std::string Transfer::tooLargeOnceRepaired() const {
    return "the page is larger than " + megabytes(options_.maxPageBytes) +
           " once its invalid UTF-8 bytes are replaced, the most that is read";
}

bool Transfer::takeHeader(const char* data, std::size_t size) {
    // libcurl bounds a response's header fields, but not the trailer fields after a chunked
    // body, which it passes here too.
    constexpr std::size_t maxHeaderBytes = 300 << 10;
    headerBytes_ += size;
    if (headerBytes_ > maxHeaderBytes) {
        stopped_ = "the server sends more than 300 KiB of header fields";
        return false;
    }
    const std::string_view line(data, size);
    if (line.starts_with("HTTP/")) encoded_ = false;  // a new response, after a 1xx one
    if (startsWithIgnoringCase(line, "content-encoding:")) {
        if (const auto coding = unofferedCoding(line.substr(17))) {
            stopped_ = "the server encodes the page as " + *coding + ", which was not offered";
            return false;
        }
        encoded_ = encoded_ || line.find_first_not_of(" \t\r\n", 17) != std::string_view::npos;
    }
    if (line != "\r\n" && line != "\n") return true;
    // The end of a response's header fields. A redirect is followed from here, whatever its
    // body would be: an endless one, or one announced past the limit, does not fail the attempt.
    long status = 0;
    curl_header* location = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
        isRedirect(status) &&
        curl_easy_header(curl_, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
        if (location->amount > 1)
            stopped_ = "the server answers with " + std::to_string(location->amount) +
                       " Location fields, so it is unclear where it redirects";
        else
            location_ = location->value;
        return false;
    }
    // A length past the limit fails before the body arrives.
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
        return true;
    if (static_cast<std::size_t>(length) > options_.maxPageBytes) {
        stopped_ = "the server announces a page of " + std::to_string(length) +
                   " bytes; the most that is read is " + megabytes(options_.maxPageBytes);
        return false;
    }
    return true;
}

// The attempt's clock: within the total time, and at least the floor in every window.
bool Transfer::keepsPace(std::size_t bodyBytes) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) {
        stopped_ = "the page took longer than " + duration(options_.totalTimeout);
        return false;
    }
    const std::size_t received = receivedBefore_ + headerBytes_ + bodyBytes;
    if (now - samples_.back().time >= std::chrono::milliseconds(250))
        samples_.push_back({now, received});
    const Clock::time_point windowStart = now - options_.floorWindow;
    while (samples_.size() >= 2 && samples_[1].time <= windowStart) samples_.pop_front();
    if (samples_.front().time > windowStart) return true;  // the attempt is younger than a window
    const std::size_t inWindow = received - samples_.front().received;
    if (inWindow >= options_.floorBytes) return true;
    stopped_ = "the page arrives too slowly: " + std::to_string(inWindow) + " bytes in the last " +
               duration(options_.floorWindow) + " (at least " +
               std::to_string(options_.floorBytes) + " are expected)";
    return false;
}

}  // namespace resolve::detail
