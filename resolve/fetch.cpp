#include "resolve/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <string>

#include "resolve/error.h"
#include "resolve/utf8.h"

#ifndef MIRRODANE_SERVICE_HOST
#error "MIRRODANE_SERVICE_HOST must name the video service's web host"
#endif

namespace resolve {
namespace {

constexpr const char* operation = "fetchWatchPage";
constexpr std::string_view serviceHost = MIRRODANE_SERVICE_HOST;

bool inPathEncodeSet(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
           c == '}';
}

bool inQueryEncodeSet(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\'';
}

void percentEncode(std::string& out, std::string_view part, bool (*mustEncode)(unsigned char)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        if (mustEncode(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

// Writes the link the way a browser sends it; whether it is a URL at all is libcurl's to judge.
std::string browserForm(std::string_view url) {
    std::string link;
    link.reserve(url.size());
    for (const char c : url)
        if (c != '\t' && c != '\n' && c != '\r') link += c;

    // The host stays as typed (libcurl converts an international name); path and query are
    // encoded; the fragment is never sent.
    const auto colon = link.find(':');
    if (colon == std::string::npos) return link;
    const auto authority = link.find_first_not_of('/', colon + 1);
    const auto pathBegin = link.find_first_of("/?#", authority);
    if (pathBegin == std::string::npos) return link;
    const auto fragment = std::min(link.find('#', pathBegin), link.size());
    const auto query = std::min(link.find('?', pathBegin), fragment);

    std::string out = link.substr(0, pathBegin);
    percentEncode(out, std::string_view(link).substr(pathBegin, query - pathBegin), inPathEncodeSet);
    percentEncode(out, std::string_view(link).substr(query, fragment - query), inQueryEncodeSet);
    return out;
}

struct UrlHandle {
    CURLU* url = curl_url();
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    ~UrlHandle() { curl_url_cleanup(url); }
};

// A string that libcurl allocated.
struct CurlString {
    char* text = nullptr;
    CurlString() = default;
    CurlString(const CurlString&) = delete;
    CurlString& operator=(const CurlString&) = delete;
    ~CurlString() { curl_free(text); }
};

void initialiseCurlOnce() {
    static const bool initialised = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw Error(operation, "cannot start the HTTP client (libcurl failed to initialise)");
        return true;
    }();
    (void)initialised;
}

// One transfer: owns the easy handle, its header list and its error buffer, and dies with the
// attempt, so nothing (connections, cookies, TLS sessions) carries over to the next one.
class Transfer {
public:
    Transfer() : curl_(curl_easy_init()) {
        if (curl_ == nullptr) throw Error(operation, "cannot start a transfer: out of memory");
        set(CURLOPT_ERRORBUFFER, error_.data());
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        curl_easy_cleanup(curl_);
        curl_slist_free_all(headers_);
    }

    // Every option is checked: a rejected option would silently leave its limit unset.
    template <typename T>
    void set(CURLoption option, T value) {
        if (const CURLcode rc = curl_easy_setopt(curl_, option, value); rc != CURLE_OK)
            throw Error(operation,
                        std::string("cannot set up the request: ") + curl_easy_strerror(rc));
    }

    void addHeader(const std::string& line) {
        curl_slist* list = curl_slist_append(headers_, line.c_str());
        if (list == nullptr) throw Error(operation, "cannot set up the request: out of memory");
        headers_ = list;
    }

    std::string perform(const std::string& link) {
        std::string body;
        set(CURLOPT_HTTPHEADER, headers_);
        set(CURLOPT_WRITEFUNCTION, &appendBody);
        set(CURLOPT_WRITEDATA, &body);
        const CURLcode rc = curl_easy_perform(curl_);
        if (rc == CURLE_WRITE_ERROR)
            throw Error(operation, "cannot fetch " + link + ": the page is too large to hold in memory");
        if (rc != CURLE_OK) {
            const std::string detail = error_[0] != '\0' ? error_.data() : curl_easy_strerror(rc);
            throw Error(operation, "cannot fetch " + link + ": " + detail);
        }
        return body;
    }

private:
    static std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
        try {
            static_cast<std::string*>(body)->append(data, size * count);
            return size * count;
        } catch (...) {
            return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
        }
    }

    CURL* curl_;
    curl_slist* headers_ = nullptr;
    std::array<char, CURL_ERROR_SIZE> error_{};
};

}  // namespace

std::string requestLink(std::string_view url) {
    initialiseCurlOnce();
    const std::string link = browserForm(url);
    UrlHandle handle;
    if (handle.url == nullptr) throw Error(operation, "cannot check the link: out of memory");
    // No scheme guessing: "example.com/x" must fail rather than be fetched as http.
    if (const CURLUcode rc = curl_url_set(handle.url, CURLUPART_URL, link.c_str(), 0);
        rc != CURLUE_OK) {
        throw Error(operation, std::string("the link is not an absolute http or https URL (") +
                                   curl_url_strerror(rc) + ")");
    }
    CurlString scheme;
    CurlString normalised;
    if (curl_url_get(handle.url, CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
        curl_url_get(handle.url, CURLUPART_URL, &normalised.text, 0) != CURLUE_OK)
        throw Error(operation, "cannot check the link: out of memory");
    const std::string_view schemeName = scheme.text;
    if (schemeName != "http" && schemeName != "https")
        throw Error(operation, "the link's scheme is " + std::string(schemeName) +
                                   "; only http and https links can be fetched");
    return normalised.text;
}

std::string fetchWatchPage(std::string_view url, std::string_view cookie,
                           const FetchOptions& options) {
    const std::string link = requestLink(url);
    // libcurl would send a line break as the end of the field and the rest as further header
    // lines, and would cut the field at a NUL.
    if (cookie.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw Error(operation,
                    "the cookie contains a line break or NUL character, which a header field "
                    "cannot carry; copy the cookie again without them");

    const std::string host(serviceHost);
    Transfer transfer;
    transfer.addHeader("authority: " + host);
    transfer.addHeader("method: GET");
    transfer.addHeader("path: /7018108021595177510?logTag=d44d94143a6a533430ca");
    transfer.addHeader(
        "accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/"
        "apng,*/*;q=0.8,application/signed-exchange;v=b3");
    transfer.addHeader("accept-encoding: gzip, deflate, br");
    transfer.addHeader("accept-language: zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7");
    // "cookie:" with nothing after it would make libcurl drop the field; "cookie;" sends it empty.
    transfer.addHeader(cookie.empty() ? std::string("cookie;") : "cookie: " + std::string(cookie));
    transfer.addHeader("referer: https://" + host +
                       "/home/81277603134/?source=pseries_author&list_entrance=anyVideo");
    transfer.addHeader("upgrade-insecure-requests: 1");
    transfer.addHeader(
        "user-agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/73.0.3683.86 Safari/537.36");

    transfer.set(CURLOPT_URL, link.c_str());
    transfer.set(CURLOPT_HTTPGET, 1L);
    transfer.set(CURLOPT_PROTOCOLS_STR, "http,https");
    transfer.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    transfer.set(CURLOPT_FOLLOWLOCATION, 1L);
    transfer.set(CURLOPT_MAXREDIRS, options.maxRedirects);
    // libcurl keeps a custom cookie field from a redirect to another host, port or scheme only
    // with CURLOPT_UNRESTRICTED_AUTH, which stays off.
    transfer.set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    // With the field above already in the list, "" makes libcurl decode every coding it offers
    // (gzip, deflate, br) without adding a second accept-encoding field.
    transfer.set(CURLOPT_ACCEPT_ENCODING, "");
    transfer.set(CURLOPT_SSL_VERIFYPEER, 1L);
    transfer.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.trustedCertificates.empty()) {
        curl_blob certificates{const_cast<char*>(options.trustedCertificates.data()),
                               options.trustedCertificates.size(), CURL_BLOB_COPY};
        transfer.set(CURLOPT_CAINFO_BLOB, &certificates);
        transfer.set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
        transfer.set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    // The program takes no configuration from the environment, proxies included.
    transfer.set(CURLOPT_PROXY, "");
    transfer.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    transfer.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    transfer.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallTimeout.count()));
    // Timeouts by signal would disturb the program's other threads.
    transfer.set(CURLOPT_NOSIGNAL, 1L);

    return utf8::toValid(transfer.perform(link));
}

}  // namespace resolve
