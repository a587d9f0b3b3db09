// HttpClient: HEAD, ranged GET and PUT requests through libcurl, with timeouts and redirect limits.
#include "HttpClient.h"

#include <dravel/Error.h>

#include <boost/url.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <strings.h>

namespace dravel::detail {

namespace {

// Seconds allowed to set up the connection, separate from the whole-transfer limit below.
constexpr long CONNECT_TIMEOUT_SECONDS = 15;
// Room for large files moving at speed.
constexpr long TRANSFER_TIMEOUT_SECONDS = 600;
// A transfer averaging less than LOW_SPEED_BYTES a second over LOW_SPEED_SECONDS is
// abandoned: a server that trickles a byte at a time would otherwise hold a read for the
// whole transfer limit.
constexpr long LOW_SPEED_BYTES = 1024;
constexpr long LOW_SPEED_SECONDS = 30;
// Redirects followed for HEAD and GET before curl gives up.
constexpr long MAX_REDIRECTS = 5;

// Global libcurl setup runs once per process. If it throws, std::call_once leaves the flag unset,
// so a later client tries again.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("Cannot initialise libcurl");
    });
}

// What the C callbacks collect; exceptions never cross curl's frames, they wait here.
struct Transfer {
    // response receives body and header data; upload and uploaded track a PUT body and how much of
    // it curl has taken.
    HttpResponse* response = nullptr;
    const std::vector<uint8_t>* upload = nullptr;
    std::size_t uploaded = 0;
    std::exception_ptr error;
};

// Appends each chunk to the response body. Returning fewer bytes than given makes curl stop with a
// write error, and perform then rethrows the stored exception instead of reporting that error.
extern "C" std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    try {
        auto& body = transfer->response->body;
        body.insert(body.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + bytes);
        return bytes;
    } catch (...) {
        transfer->error = std::current_exception();
        return 0; // aborts the transfer
    }
}

// Sees every header line, status lines included. The name matches in any case, and the range flag
// is set only when the value names bytes, so "Accept-Ranges: none" leaves it false.
extern "C" std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    static constexpr char name[] = "accept-ranges:";
    const std::size_t nameLength = sizeof(name) - 1;
    // A new status line (after a redirect) starts a new header block.
    if (bytes >= 5 && std::strncmp(data, "HTTP/", 5) == 0) transfer->response->acceptsRanges = false;
    if (bytes > nameLength && strncasecmp(data, name, nameLength) == 0) {
        const std::string_view value(data + nameLength, bytes - nameLength);
        transfer->response->acceptsRanges = value.find("bytes") != std::string_view::npos;
    }
    return bytes;
}

// Hands curl at most room bytes per call and returns 0 once all are sent, which ends the upload:
// 100 bytes with room for 64 go as 64, then 36, then 0.
extern "C" std::size_t onUpload(char* buffer, std::size_t size, std::size_t count, void* user) noexcept
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t room = size * count;
    const std::size_t left = transfer->upload->size() - transfer->uploaded;
    const std::size_t bytes = left < room ? left : room;
    std::memcpy(buffer, transfer->upload->data() + transfer->uploaded, bytes);
    transfer->uploaded += bytes;
    return bytes;
}

// Percent-decodes one user-info part, so "p%40ss" becomes "p@ss"; a malformed escape throws, and
// the constructor reports it.
std::string decoded(boost::core::string_view text)
{
    return boost::urls::pct_string_view(text).decode();
}

} // namespace

// Checks the scheme and host, then splits the user-info at its first colon. The user is the
// decoded text before the colon, and the password is everything after it, which may hold further
// colons; without a colon only a user is set. The curl handle is created last, once the URI has
// passed these checks.
HttpClient::HttpClient(const Uri& uri)
{
    if (uri.scheme() != "http" && uri.scheme() != "https")
        throw InvalidArgument(fmt::format("Not an HTTP URI: {}", uri.redacted()));
    if (uri.host().empty()) throw InvalidArgument(fmt::format("HTTP URI without a host: {}", uri.redacted()));
    m_url = uri.redacted();
    m_displayUri = m_url;
    if (!uri.userInfo().empty()) {
        const auto& info = uri.userInfo();
        const auto colon = info.find(':');
        try {
            m_user = decoded(boost::core::string_view(info).substr(0, colon));
            if (colon != std::string::npos) m_password = decoded(boost::core::string_view(info).substr(colon + 1));
        } catch (const std::exception&) {
            throw InvalidArgument(fmt::format("Malformed user-info in {}", m_displayUri));
        }
        m_hasCredentials = true;
    }
    initialiseCurl();
    m_curl = curl_easy_init();
    if (!m_curl) throw Error("Cannot create a libcurl handle");
}

HttpClient::~HttpClient()
{
    if (m_curl) curl_easy_cleanup(m_curl);
}

// curl_easy_reset drops every option of the previous request, such as NOBODY, RANGE or UPLOAD, so
// each method starts from the same base. NOSIGNAL keeps curl from using signals, which a
// multithreaded process needs.
void HttpClient::prepare(const char* method)
{
    curl_easy_reset(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, TRANSFER_TIMEOUT_SECONDS);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_BYTES);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, LOW_SPEED_SECONDS);
    // Loopback never goes through a proxy.
    curl_easy_setopt(m_curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    if (m_hasCredentials) {
        curl_easy_setopt(m_curl, CURLOPT_USERNAME, m_user.c_str());
        curl_easy_setopt(m_curl, CURLOPT_PASSWORD, m_password.c_str());
    }
    // Redirects are followed only for HEAD and GET; a PUT that is redirected ends with a 3xx
    // status, which perform reports as a status error.
    if (std::strcmp(method, "PUT") != 0) {
        curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(m_curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
        curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
}

// Callbacks write into a Transfer on this stack frame. The error buffer is unhooked right after
// the transfer because it lives on the stack too. A stored callback exception wins over curl's
// code, and any status outside 200 to 299 throws HttpStatusError.
HttpResponse HttpClient::perform(const char* method)
{
    HttpResponse response;
    Transfer transfer;
    transfer.response = &response;
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &transfer);
    char details[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, details);

    const CURLcode code = curl_easy_perform(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, nullptr);
    if (transfer.error) std::rethrow_exception(transfer.error);
    if (code != CURLE_OK)
        throw Error(fmt::format("HTTP {} {} failed: {}{}{}", method, m_displayUri, curl_easy_strerror(code),
                                details[0] ? " - " : "", details));
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status < 200 || response.status > 299)
        throw HttpStatusError(fmt::format("HTTP {} {} failed with status {}", method, m_displayUri, response.status));
    // contentLength stays empty when the server sent no length, in which case curl reports -1.
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        response.contentLength = static_cast<uint64_t>(length);
    return response;
}

HttpResponse HttpClient::head()
{
    prepare("HEAD");
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    return perform("HEAD");
}

// The range is inclusive at both ends: (0, 1023) asks for the first 1024 bytes as "0-1023".
HttpResponse HttpClient::get(std::optional<std::pair<uint64_t, uint64_t>> range)
{
    prepare("GET");
    std::string rangeText;
    if (range) {
        rangeText = fmt::format("{}-{}", range->first, range->second);
        curl_easy_setopt(m_curl, CURLOPT_RANGE, rangeText.c_str());
    }
    return perform("GET");
}

// The upload Transfer feeds onUpload while perform sets up its own Transfer for the response; the
// size is declared before sending so curl knows how much to send.
void HttpClient::put(const std::vector<uint8_t>& body)
{
    prepare("PUT");
    Transfer upload;
    upload.upload = &body;
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(m_curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    perform("PUT");
}

} // namespace dravel::detail
