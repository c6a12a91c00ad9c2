/*
 * Finds a newer signed release at a configured address and, once the user accepts it, stages it
 * and starts the script that applies it. maybe_check_updates_async reads the settings on the
 * caller's thread, claims a one-time flag and hands a job to a detached thread, where run_check
 * calls check_for_update and passes an offer to the callback. install_update is a later, separate
 * entry that takes the manifest from that offer. check_for_update lets failures throw; the thread
 * and the install step turn them into log entries.
 */
#include "update/updater.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/json.h"
#include "core/thread_guard.h"
#include "core/utils.h"

namespace copier::updater {

using utils::trim;

namespace fs = std::filesystem;

namespace {

// The "update" object's address and key when the check is configured and enabled.
struct CheckTarget {
    std::string manifest_url;
    std::string public_key_b64;
};

std::optional<CheckTarget> read_check_target(const fs::path& settings_path) {
    std::ifstream in(settings_path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    json::Json settings;
    try {
        settings = json::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An empty value counts as an object without members: a file holding [] goes on as {}, while
    // [1] is refused by the next test.
    if (json::is_empty(settings)) settings = json::Json::object();
    if (!settings.is_object()) return std::nullopt;

    const json::Json* found = json::member(settings, "update");
    // A missing member has to count as empty here, because the other branch dereferences the
    // pointer.
    const json::Json update = json::is_empty(found) ? json::Json::object() : *found;
    if (!update.is_object()) return std::nullopt;

    // Absent means on; present but empty (null, false, 0, "", [], {}) means off.
    const json::Json* enabled = json::member(update, "enabled");
    // The pointer test separates absent from empty: 0 stops here, while the text "no" is not empty
    // and leaves the check on.
    if (enabled != nullptr && json::is_empty(enabled)) return std::nullopt;

    CheckTarget target{std::string(trim(value_text(json::member(update, "manifest_url")))),
                       std::string(trim(value_text(json::member(update, "public_key_b64"))))};
    // Tested after trimming, so an address or key of blanks alone counts as missing.
    if (target.manifest_url.empty() || target.public_key_b64.empty()) return std::nullopt;
    return target;
}

// Nothing in this code sets it back to false, so a claimed start lasts for the life of the
// process.
std::atomic<bool> process_check_started{false};

// Everything the detached thread uses, owned by the thread alone.
struct CheckJob {
    CheckTarget target;
    std::string current_version;
    logging::LoggerPtr logger;
    OfferCallback on_offer;
    HttpTimeouts timeouts;
};

// An exception leaving a thread's function would end the whole process, so the body catches
// everything, including a failure of the logger itself.
void run_check(const std::shared_ptr<CheckJob>& job) noexcept {
    try {
        threads::set_current_thread_name("updater");
        const auto offer = check_for_update(job->target.manifest_url, job->target.public_key_b64,
                                            job->current_version, job->logger, job->timeouts);
        // The callback runs inside the try block, so what it throws is logged like a failed check.
        if (offer && job->on_offer) job->on_offer(*offer);
    } catch (...) {
        try {
            if (job->logger)
                job->logger->exception("update_check_failed", std::current_exception());
        } catch (...) {
            // Nowhere left to report to; the thread just ends.
        }
    }
}

}  // namespace

std::string update_prompt_text(std::string_view version) {
    const std::string_view form = UPDATE_PROMPT_TEMPLATE;
    // The template must keep its "%1", found at 23, so the text resumes at 25. Without it, npos +
    // 2 would wrap to 1 and nearly the whole text would be appended twice.
    const std::size_t at = form.find("%1");
    std::string text(form.substr(0, at));
    text += version;
    text += form.substr(at + 2);
    return text;
}

std::optional<UpdateManifest> check_for_update(const std::string& manifest_url,
                                               const std::string& public_key_b64,
                                               const std::string& current_version,
                                               const logging::LoggerPtr& logger,
                                               const HttpTimeouts& timeouts) {
    if (manifest_url.empty() || public_key_b64.empty()) return std::nullopt;

    const UpdateManifest manifest = parse_manifest(fetch_manifest(manifest_url, timeouts));
    // An incomplete manifest is no offer rather than an error: nothing is thrown or logged.
    if (manifest.version.empty() || manifest.url.empty() || manifest.sha256.empty() ||
        manifest.sig_b64.empty()) {
        return std::nullopt;
    }
    if (!is_newer_version(current_version, manifest.version)) return std::nullopt;
    if (!verify_signature(public_key_b64, signed_message(manifest), manifest.sig_b64)) {
        return std::nullopt;
    }
    // The version names the staged file: refuse what could escape the updates folder or
    // disturb the update script, even from a correctly signed manifest.
    if (!is_safe_version(manifest.version)) {
        if (logger) {
            // Written as JSON text, so a line break inside the version is escaped and cannot split
            // the log line.
            logger->warning(fmt::format("update_version_unsafe version={}",
                                        json::dump_compact(json::Json(manifest.version))));
        }
        return std::nullopt;
    }
    return manifest;
}

bool maybe_check_updates_async(const fs::path& settings_path, const std::string& current_version,
                               logging::LoggerPtr logger, OfferCallback on_offer,
                               const UpdateCheckOptions& options) {
    std::optional<CheckTarget> target;
    try {
        target = read_check_target(settings_path);
    } catch (const std::exception&) {
        // Whatever the settings file holds, it never stops the start-up.
    }
    if (!target) return false;

    std::atomic<bool>& started =
        options.started_flag ? *options.started_flag : process_check_started;
    // The exchange lets one of several simultaneous callers through. It comes after the settings
    // test, so a call that finds the check disabled leaves the flag unclaimed for a later one.
    if (started.exchange(true)) return false;

    auto job =
        std::make_shared<CheckJob>(CheckJob{std::move(*target), current_version, std::move(logger),
                                            std::move(on_offer), options.timeouts});
    try {
        // The lambda copies the pointer, so the job is still here for the handler below, which
        // needs its logger because the parameter was moved from.
        std::thread([job] { run_check(job); }).detach();
    } catch (...) {
        if (job->logger) job->logger->exception("update_check_failed", std::current_exception());
        return false;
    }
    return true;
}

UpdateOutcome install_update(const UpdateManifest& manifest, const logging::LoggerPtr& logger,
                             const std::function<void()>& before_restart,
                             const DownloadProgress& progress, const InstallOptions& options) {
    try {
        if (logger) logger->info(fmt::format("update_downloading version={}", manifest.version));
        const fs::path staged = stage_update(manifest, progress, options.stage);
        if (logger) {
            // The UTF-8 bytes are copied one by one because u8string may have a character type of
            // its own that does not convert to std::string.
            const auto path = staged.u8string();
            logger->info(
                fmt::format("update_staged path={}", std::string(path.begin(), path.end())));
        }
        // Runs before the script starts, so the script is not already working while the box is
        // open; a throw from here gives KeepRunning with no script started.
        if (before_restart) before_restart();
        apply_update_via_bat(staged, options.apply);
        return UpdateOutcome::Restart;
    } catch (...) {
        if (logger) logger->exception("update_apply_failed", std::current_exception());
        return UpdateOutcome::KeepRunning;
    }
}

}  // namespace copier::updater
