#pragma once

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolve/link.h"
#include "resolve/types.h"
#include "resolve/utf8.h"

namespace resolve::detail {

// libcurl's process-wide start, once; every use of libcurl goes through it first. Throws
// resolve::Error.
void initialiseCurlOnce();

// Reads the system's trusted certificates once for the process, from libcurl's own default file
// and folder unless named: libcurl would otherwise read and parse them again for each
// connection, some 20 ms, when a process started ahead could do it while it waits. Later fetches
// that trust the system's store use these while the file and folder are unchanged. Where they
// cannot be read, libcurl names neither, or its TLS library is not this program's OpenSSL,
// nothing is kept (false) and each fetch reads them as libcurl does.
bool prepareSystemTrust(const char* file = nullptr, const char* folder = nullptr);
// Forgets them again (for tests).
void forgetSystemTrust();

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreFree>;

// The text that libcurl is handed for the link (its text, less the "?" of an empty query), once
// libcurl is seen to read it exactly as the link stands: a difference between the two readings is
// how a link sends a request somewhere unintended. Throws resolve::Error.
std::string checkedText(const Link& link);

// Makes `room` hold at least `bytes`, in huge pages where the system gives them (transparent huge
// pages): the room that a page is written into.
void makeRoomInHugePages(std::string& room, std::size_t bytes);

// One response, as a request left it.
struct Response {
    long status = 0;
    std::optional<std::string> location;  // for a redirect status only, whose body is not read
    std::string body;                     // decoded, as UTF-8, invalid bytes replaced
};

// The libcurl side of one fetch: a handle that lives for the attempt (a redirect to the same
// server reuses its connection, as a browser does) and the attempt's limits, which hold across
// all of its requests. Nothing outlives it: no connection, TLS session or cookie.
class Transfer {
public:
    explicit Transfer(const FetchOptions& options);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer();

    // One GET of `target` with `headers`, each a "name: value" line, and no redirect followed.
    // Throws resolve::Error naming `target` and what went wrong.
    Response get(const Link& target, const std::vector<std::string>& headers);

private:
    template <typename T>
    void set(CURLoption option, T value);

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t);
    bool takeBody(const char* data, std::size_t size);
    bool takeHeader(const char* data, std::size_t size);
    bool keepsPace(std::size_t receivedNow);
    void makeRoom();
    std::string tooLargeOnceRepaired() const;

    using Clock = std::chrono::steady_clock;
    struct Sample {
        Clock::time_point time;
        std::size_t received;  // raw bytes of the whole attempt, headers included
    };

    const FetchOptions options_;
    // The system's certificates read ahead, where the transfer trusts them (prepareSystemTrust).
    Store trust_;
    CURL* curl_;
    // What the handle points at for the current request; they must outlive it.
    std::unique_ptr<CURLU, void (*)(CURLU*)> url_{nullptr, &curl_url_cleanup};
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers_{nullptr, &curl_slist_free_all};
    std::array<char, CURL_ERROR_SIZE> error_{};
    const Clock::time_point deadline_;
    std::deque<Sample> samples_;      // at least one per second, back to a window ago
    std::size_t receivedBefore_ = 0;  // by the attempt's earlier requests
    std::size_t headerBytes_ = 0;     // of the current request
    std::size_t bodyBytes_ = 0;       // raw, of the current request, as libcurl reports them
    std::size_t decodedBytes_ = 0;    // of the current request's body
    std::string body_;                // decoded and repaired, of the current request
    bool roomMade_ = false;           // for body_, once its first bytes arrive
    utf8::Repair repair_;
    bool encoded_ = false;                 // the current response names a content coding
    std::optional<std::string> location_;  // where the current response redirects
    std::string stopped_;                  // why a callback stopped the transfer
};

}  // namespace resolve::detail
