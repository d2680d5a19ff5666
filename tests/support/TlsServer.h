#pragma once

#include <httplib.h>

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <thread>

// An https server on loopback whose certificate nobody trusts: a fresh self-signed one for
// 127.0.0.1, made in memory. Its only flaw is the missing trust, so a client that checks
// certificates must refuse it, and one that does not would be answered. Handshakes begun and
// requests that got through are counted.
class TlsServer
{
public:
    TlsServer()
    {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
            reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        if (X509_EXTENSION *san
            = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(cert, san, -1);
            X509_EXTENSION_free(san);
        }
        X509_sign(cert, key, EVP_sha256());
        m_server = std::make_unique<httplib::SSLServer>([&](SSL_CTX &context) {
            SSL_CTX_set_app_data(&context, this);
            SSL_CTX_set_info_callback(&context, onInfo);
            return SSL_CTX_use_certificate(&context, cert) == 1
                && SSL_CTX_use_PrivateKey(&context, key) == 1;
        });
        X509_free(cert); // the context holds its own references
        EVP_PKEY_free(key);

        auto count = [this](const httplib::Request &, httplib::Response &res) {
            ++m_requests;
            res.status = 200;
            res.set_content("{}", "application/json");
        };
        const char *pattern = R"(/.*)";
        m_server->Get(pattern, count);
        m_server->Post(pattern, count);
        m_server->Put(pattern, count);
        m_server->Delete(pattern, count);
        if (!m_server->is_valid())
            return;
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        while (!m_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TlsServer()
    {
        m_server->stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    TlsServer(const TlsServer &) = delete;
    TlsServer &operator=(const TlsServer &) = delete;

    bool ok() const { return m_server->is_valid() && m_port > 0; }
    QByteArray url() const { return "https://127.0.0.1:" + QByteArray::number(m_port); }
    int requests() const { return m_requests; }
    // TLS handshakes begun: one per connection a client tried.
    int handshakes() const { return m_handshakes; }

private:
    static void onInfo(const SSL *ssl, int where, int)
    {
        if (where & SSL_CB_HANDSHAKE_START)
            ++static_cast<TlsServer *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))->m_handshakes;
    }

    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_requests {0};
    std::atomic<int> m_handshakes {0};
};
