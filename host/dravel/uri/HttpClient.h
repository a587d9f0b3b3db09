#pragma once

// Blocking HTTP requests through libcurl for the URI factories. Private to libdravel.

#include <dravel/Error.h>
#include <dravel/Uri.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef void CURL;

namespace dravel::detail {

// The server answered with a status outside 2xx (as opposed to a failed transfer).
class HttpStatusError : public Error {
public:
    using Error::Error;
};

struct HttpResponse {
    long status = 0;
    std::vector<uint8_t> body;
    bool acceptsRanges = false;
    std::optional<uint64_t> contentLength;
};

// One connection's worth of requests to one resource. Credentials from the URI's user-info
// go into the request, never into the URL text curl sees or into a message.
class HttpClient {
public:
    explicit HttpClient(const Uri& uri);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    // Each throws dravel::Error on a failed transfer or a status outside 2xx.
    HttpResponse head();
    // Whole resource, or the bytes first..last (inclusive) when asked; a server that ignores
    // the range answers 200 with the whole resource.
    HttpResponse get(std::optional<std::pair<uint64_t, uint64_t>> range = std::nullopt);
    void put(const std::vector<uint8_t>& body);

    const std::string& displayUri() const { return m_displayUri; }

private:
    void prepare(const char* method);
    HttpResponse perform(const char* method);

    std::string m_url;        // without user-info
    std::string m_displayUri; // the same, for messages
    std::string m_user;
    std::string m_password;
    bool m_hasCredentials = false;
    CURL* m_curl = nullptr;
};

} // namespace dravel::detail
