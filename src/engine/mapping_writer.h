#pragma once
// Keeps mapping.json in step with the ticket mapping from a thread of its own, so that the
// engine thread never waits for the disk. The engine thread hands over each change (a stored pair,
// a clear) as it happens; the writer applies them in that order to its own copy of the mapping and
// saves the whole file with save_mapping (temporary file, flushed, renamed, folder flushed).
// Changes that arrive while a save is under way go into the next save together. A failed save is
// logged by save_mapping and made good by the save of the next change. The pair book (pair_book.h)
// is saved after mapping.json when a batch changed it: its changes are appended to its journal,
// and the book is written whole only once the journal has grown to about its size, so that a
// change costs a line rather than the whole book.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/logger.h"
#include "engine/pair_book.h"
#include "engine/ticket_mapping.h"

namespace copier::engine {

// How long the close sequence waits for the last save.
inline constexpr std::chrono::milliseconds MAPPING_CLOSE_WAIT{5000};

// Writes one snapshot to the file; answers false (having logged why) when it could not.
using SaveMappingFn = std::function<bool(const TicketMapping&, const std::filesystem::path&,
                                         const logging::LoggerPtr&)>;

class MappingWriter {
  public:
    // `current` is the mapping as the file holds it now; the thread starts at once. `save` is
    // save_mapping unless a test stands in for a disk that fails or does not answer.
    MappingWriter(std::filesystem::path path, const TicketMapping& current,
                  logging::LoggerPtr logger, SaveMappingFn save = {}, PairBook book = {});
    // Saves what is still pending, waiting at most MAPPING_CLOSE_WAIT unless a wait() already
    // found the disk unanswering; a save still stuck then is left to finish on its own.
    ~MappingWriter();

    MappingWriter(const MappingWriter&) = delete;
    MappingWriter& operator=(const MappingWriter&) = delete;

    // Engine thread; never waits for the disk.
    void store(const std::string& key, SlaveTicket ticket);
    // Clears the mapping and the pair book.
    void clear();
    // The pair book's changes, as PairBook names them.
    void store_facts(const std::string& key, const PairFacts& facts);
    void master_closed(const std::string& key, double volume);
    void not_copied(const std::string& key, const std::string& reason);

    // Waits until every change handed over so far has been through a save (successful or
    // not); false when `timeout` passes first.
    bool wait(std::chrono::milliseconds timeout);

    // Saves finished since the start, successful or not.
    std::uint64_t saves() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace copier::engine
