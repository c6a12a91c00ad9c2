#pragma once
// Helpers shared by the updater tests: Ed25519 keys made at test time, Base64 and hex, and a
// logger whose lines a test can read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "core/logger.h"

namespace copier::testutil {

inline std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// A fresh Ed25519 key pair that signs texts.
class TestSigningKey {
  public:
    TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
        if (!key_) throw std::runtime_error("Ed25519 key generation failed");
    }

    std::vector<std::uint8_t> public_key() const {
        std::vector<std::uint8_t> raw(32);
        std::size_t len = raw.size();
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &len) != 1 || len != 32) {
            throw std::runtime_error("cannot read the raw public key");
        }
        return raw;
    }
    std::string public_key_b64() const { return base64(public_key()); }

    std::vector<std::uint8_t> sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
        std::vector<std::uint8_t> sig(64);
        std::size_t len = sig.size();
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), sig.data(), &len,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1) {
            throw std::runtime_error("signing failed");
        }
        sig.resize(len);
        return sig;
    }
    std::string sign_b64(std::string_view message) const { return base64(sign(message)); }

  private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// A logger of its own whose lines the test reads back.
class CapturedLog {
  public:
    CapturedLog() {
        static std::atomic<int> counter{0};
        logger = logging::setup_logger("updater_test_" + std::to_string(counter++), queue, {},
                                       logging::DEBUG);
    }

    // Every line so far, oldest first (a line with a trace holds several text lines).
    std::vector<std::string> lines() {
        for (auto& item : queue->drain(static_cast<std::size_t>(-1))) seen_.push_back(item.msg);
        return seen_;
    }

    // The first line holding `key`, waiting for it up to `limit`.
    std::optional<std::string> wait_for(
        std::string_view key, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            for (const auto& line : lines()) {
                if (line.find(key) != std::string::npos) return line;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::shared_ptr<logging::LogQueue> queue = std::make_shared<logging::LogQueue>();
    logging::LoggerPtr logger;

  private:
    std::vector<std::string> seen_;
};

}  // namespace copier::testutil
