#include "testing/ProcessInspection.h"
#include "testing/usage/LoopbackHttpsUpstream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/EventDescriptors.h"

namespace morvanta::testing {
namespace {

// Used for setup failures in the constructor and certificate code; the message names the step that
// failed.
void require(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(std::string("loopback HTTPS upstream: ") + what);
    }
}

// Lowercases ASCII letters only, so header matching does not depend on the locale:
// "Content-Length" becomes "content-length".
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// The context names both issuer and subject so that extensions which refer to either can be built;
// X509_add_ext keeps its own copy, so the built extension is freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (self-signed when
// `issuer` is null).
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    // Version value 2 is X.509 v3, which extensions require; validity runs from one hour before
    // now to one day after, tolerating a clock an hour behind.
    X509* certificate = X509_new();
    require(certificate != nullptr, "certificate");
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    // A self-signed authority uses its own subject as issuer name.
    X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : certificate;
    if (issuer == nullptr) {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate, signer, NID_basic_constraints, "CA:FALSE");
        addExtension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1");
        addExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
    }
    // For the authority, issuerKey is its own key (the constructor passes caKey twice).
    require(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "signature");
    return certificate;
}

}  // namespace

// Linear scan: the first header whose lowercased name matches wins, so header("content-length")
// finds "Content-Length" and later duplicates are ignored.
std::optional<std::string> LoopbackHttpsUpstream::Request::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

// Names come back lowercased, in received order, with duplicates kept.
std::vector<std::string> LoopbackHttpsUpstream::Request::headerNames() const {
    std::vector<std::string> names;
    for (const auto& header : headers) {
        names.push_back(lower(header.first));
    }
    return names;
}

// SSL_write may take only part of the bytes, so the rest is sent in a loop; on failure the bytes
// already written stay sent and the call returns false.
bool LoopbackHttpsUpstream::Exchange::send(std::string_view bytes) {
    auto* ssl = static_cast<SSL*>(ssl_);
    while (!bytes.empty()) {
        const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads and discards one byte at a time until SSL_read reports end or error.
void LoopbackHttpsUpstream::Exchange::waitForClose() {
    char byte = 0;
    while (SSL_read(static_cast<SSL*>(ssl_), &byte, 1) > 0) {
    }
}

// released_ is never reset, so once release() is called every current and later waitForRelease
// returns at once.
void LoopbackHttpsUpstream::Exchange::waitForRelease() {
    std::unique_lock lock(server_.mutex_);
    server_.changed_.wait(lock, [&] { return server_.released_ || server_.stopping_; });
}

LoopbackHttpsUpstream::LoopbackHttpsUpstream(Handler handler) : handler_(std::move(handler)) {
    // Two new P-256 keys per server; the authority gets serial 1 and the server certificate serial
    // 2.
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* serverKey = EVP_EC_gen("P-256");
    require(caKey != nullptr && serverKey != nullptr, "keys");
    X509* ca = makeCertificate(caKey, "Loopback Test Authority", nullptr, caKey, 1);
    X509* certificate = makeCertificate(serverKey, "127.0.0.1", ca, caKey, 2);

    // The file lives in directory_, so it goes away with the server.
    caFile_ = directory_.path() / "authority.pem";
    FILE* file = std::fopen(caFile_.c_str(), "w");
    require(file != nullptr, "authority file");
    PEM_write_X509(file, ca);
    std::fclose(file);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    require(context != nullptr, "TLS context");
    require(SSL_CTX_use_certificate(context, certificate) == 1 && SSL_CTX_use_PrivateKey(context, serverKey) == 1,
            "server identity");
    // The context keeps its own references to the certificate and key, so the local ones are freed
    // right after.
    context_ = context;
    X509_free(certificate);
    X509_free(ca);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(caKey);

    // The TCP server starts last because a connection may arrive at once and serve() needs
    // context_ and the handler.
    server_.emplace(64, [this](int fd) { serve(fd); });
}

// stopping_ is set and broadcast first so that handlers blocked in waitForRelease return before
// server_->stop(); the TLS context is freed only after that.
LoopbackHttpsUpstream::~LoopbackHttpsUpstream() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string LoopbackHttpsUpstream::url() const { return "https://127.0.0.1:" + std::to_string(port()) + "/mcp"; }

// A copy taken under the lock, so later requests do not change it.
std::vector<LoopbackHttpsUpstream::Request> LoopbackHttpsUpstream::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// finished_ counts every closed connection, including ones whose handshake or read failed and
// never reached the handler.
bool LoopbackHttpsUpstream::waitForFinishedExchanges(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventWaitLimit, [&] { return finished_ >= count; });
}

void LoopbackHttpsUpstream::release() {
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void LoopbackHttpsUpstream::serve(int fd) {
    // A client that hangs up mid-answer fails the TLS layer's write instead of ending
    // the test program.
    platform::blockBrokenPipeSignalOnThisThread();
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, fd);
    std::string buffer;
    std::optional<Request> request;
    // A failed handshake leaves request empty and falls through to cleanup, which still counts the
    // connection.
    if (SSL_accept(ssl) == 1) {
        char chunk[16384];
        std::size_t headerEnd = std::string::npos;
        std::size_t wanted = 0;
        for (;;) {
            // The header block is parsed once, when the first blank line has arrived.
            if (headerEnd == std::string::npos) {
                headerEnd = buffer.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    Request parsed;
                    std::string_view block(buffer.data(), headerEnd);
                    const auto lineEnd = block.find("\r\n");
                    std::string_view requestLine = block.substr(0, lineEnd);
                    const auto first = requestLine.find(' ');
                    const auto second = requestLine.find(' ', first + 1);
                    parsed.method = std::string(requestLine.substr(0, first));
                    // For "POST /mcp HTTP/1.1", method is "POST" and target "/mcp".
                    parsed.target = std::string(requestLine.substr(first + 1, second - first - 1));
                    std::string_view rest = lineEnd == std::string_view::npos ? "" : block.substr(lineEnd + 2);
                    while (!rest.empty()) {
                        const auto end = rest.find("\r\n");
                        const std::string_view line = rest.substr(0, end);
                        const auto colon = line.find(':');
                        // Leading spaces of a value are dropped; trailing ones are kept.
                        std::string_view value = line.substr(colon + 1);
                        while (!value.empty() && value.front() == ' ') {
                            value.remove_prefix(1);
                        }
                        parsed.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
                        rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
                    }
                    // wanted is the byte count of head plus body: a blank line ending at 100 and
                    // Content-Length 20 give 100 + 4 + 20 = 124; without the header the body is
                    // empty.
                    wanted = headerEnd + 4 + std::stoul(parsed.header("content-length").value_or("0"));
                    request = std::move(parsed);
                }
            }
            if (request && buffer.size() >= wanted) {
                // Bytes past wanted are ignored, so the body is exactly Content-Length long.
                request->body = buffer.substr(headerEnd + 4, wanted - headerEnd - 4);
                break;
            }
            const int n = SSL_read(ssl, chunk, sizeof chunk);
            // If the client closes or the read fails before the full request arrives, the partial
            // request is dropped: nothing is recorded and the handler is not called.
            if (n <= 0) {
                request.reset();
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    if (request) {
        {
            const std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so requests() shows it while the handler waits.
            requests_.push_back(*request);
        }
        Exchange exchange(*this, ssl, std::move(*request));
        handler_(exchange);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    server_->close(fd);
    {
        const std::lock_guard lock(mutex_);
        // Counted only after the connection is closed, so a finished exchange means the client has
        // seen the close.
        ++finished_;
    }
    changed_.notify_all();
}

}  // namespace morvanta::testing
