#pragma once
// Size-rotated log file: before a record would bring the file to the size limit, slave.log
// becomes slave.log.1, .1 becomes .2 and so on, the oldest backup dropping off the end.

#include <cstdio>
#include <filesystem>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace copier::logging {

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    static constexpr std::size_t DEFAULT_MAX_BYTES = 1'000'000;
    static constexpr int DEFAULT_BACKUP_COUNT = 5;

    // Opens `path` for appending; throws std::filesystem::filesystem_error when it cannot.
    explicit RotatingFileSink(std::filesystem::path path, std::size_t max_bytes = DEFAULT_MAX_BYTES,
                              int backup_count = DEFAULT_BACKUP_COUNT);
    ~RotatingFileSink() override;

    const std::filesystem::path& path() const { return path_; }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    void open();
    void rotate();
    std::filesystem::path backup(int index) const;

    std::filesystem::path path_;
    std::size_t max_bytes_;
    int backup_count_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace copier::logging
