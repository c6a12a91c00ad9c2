#pragma once
// Constants shared by every layer.

#include <cstdint>
#include <string_view>

namespace copier::config {

inline constexpr std::string_view APP_VENDOR = "Halvorex";
inline constexpr std::string_view APP_PRODUCT = "Slave";

inline constexpr std::string_view DEFAULT_HUB_HOST = "127.0.0.1";
inline constexpr int DEFAULT_HUB_PORT = 5005;
inline constexpr double DEFAULT_MULTIPLIER = 1.0;
inline constexpr std::int64_t DEFAULT_MAGIC = 777001;

// Largest frame body, in bytes, in either direction; the 4-byte header is not counted.
inline constexpr std::uint32_t MAX_FRAME_BYTES = 2097152;

}  // namespace copier::config
