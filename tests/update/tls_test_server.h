/*
 * Runs a local TLS server through a fixed sequence. The constructor makes a key and certificate in
 * memory, saves the certificate as a PEM file, gives the pair to httplib and points the updater at
 * the file. A test then registers handlers, calls start(), which binds a free port and serves from
 * a thread, and after that asks url() for addresses, since the port is -1 until the bind. The
 * destructor withdraws the updater's setting before it stops and joins the thread.
 */
#pragma once
// An HTTPS server on 127.0.0.1 (cpp-httplib) for tests of the updater's HTTP client. Its
// certificate, self-signed for the address 127.0.0.1, is made at construction; while the object
// lives the updater trusts that certificate alone (instead of the system's roots).

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "support/temp_dir.h"
#include "update/update_http.h"

namespace copier::testutil {

class TlsTestServer {
  public:
    TlsTestServer() {
        // The smart pointers release the key and certificate on every way out, including the
        // throws below.
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
        // Version numbers count from zero, so 2 means X.509 v3, the version that allows
        // extensions.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // Validity starts an hour in the past, so small clock differences do not matter, and ends
        // after a day.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, as a self-signed certificate requires. The name
        // belongs to the certificate and is not freed here.
        X509_set_issuer_name(cert.get(), name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        // A client that connects to an IP address checks it against this extension, so the common
        // name alone would not do.
        X509_EXTENSION* san =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        if (san == nullptr || X509_add_ext(cert.get(), san, -1) != 1)
            throw std::runtime_error("cannot name 127.0.0.1 in the test certificate");
        // X509_add_ext stores a copy, so the original must be freed here.
        X509_EXTENSION_free(san);
        // The signature covers the fields and extensions, so signing has to come after all of them
        // are set.
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
            throw std::runtime_error("cannot sign the test certificate");

        ca_file_ = dir_ / "ca.pem";
        // OpenSSL takes file names as UTF-8 on every system.
        const std::u8string ca_name = ca_file_.u8string();
        BIO* out = BIO_new_file(std::string(ca_name.begin(), ca_name.end()).c_str(), "w");
        const bool written = out != nullptr && PEM_write_bio_X509(out, cert.get()) == 1;
        // Closing the file also flushes it. BIO_free accepts null, so this runs before the result
        // is checked.
        BIO_free(out);
        if (!written) throw std::runtime_error("cannot write the test certificate");

        server_ = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
        if (!server_->is_valid()) throw std::runtime_error("test TLS server is not valid");
        // Done last, so a constructor that throws leaves the updater's trust setting untouched; no
        // destructor would run to reset it.
        updater::set_trusted_ca_file_for_tests(ca_file_);
    }

    ~TlsTestServer() {
        updater::set_trusted_ca_file_for_tests({});
        // The thread is not joinable if start() was never reached. If start() gave up waiting, it
        // is, and must be joined here, since destroying a joinable std::thread terminates the
        // process.
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    // Register handlers here before start().
    httplib::Server& server() { return *server_; }

    void start() {
        // Binding before the thread starts makes the port known by the time start() returns.
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_.load() <= 0) throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_->is_running()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("test TLS server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // "https://127.0.0.1:{port}{path}"
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    // Declared first and so destroyed last, after the server and thread members.
    TempDir dir_;
    std::filesystem::path ca_file_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    std::atomic<int> port_{-1};  // read by handlers of other servers
};

}  // namespace copier::testutil
