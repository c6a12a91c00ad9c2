#pragma once
// Self-update, free of any UI toolkit.
//
// How the application uses it:
//
//  1. At start-up, on the UI thread, after the settings are loaded:
//       updater::maybe_check_updates_async(settings_path, APP_VERSION, logger,
//           [window](const updater::UpdateManifest& offer) {
//               // runs on the "updater" thread: only schedule the prompt on the UI loop
//           });
//     It returns at once. The check runs at most once per process on a detached thread that
//     owns copies of everything it uses, so the application may end at any time without
//     waiting for it. Failures are logged there as "update_check_failed".
//
//  2. The prompt, on the UI thread: a yes/no box titled UPDATE_PROMPT_TITLE with the text
//     update_prompt_text(offer.version). "No" does nothing.
//
//  3. "Yes", still on the UI thread:
//       auto outcome = updater::install_update(offer, logger,
//           [] { /* modal information box: UPDATE_RESTART_TITLE, UPDATE_RESTART_TEXT */ },
//           [](std::uint64_t done, std::optional<std::uint64_t> total) { /* progress */ });
//     On UpdateOutcome::Restart the script is running: destroy the main window at once,
//     without the close sequence, so the script can replace the executable. On
//     UpdateOutcome::KeepRunning the failure has been logged as "update_apply_failed" with
//     its trace; show nothing and carry on.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/logger.h"
#include "update/update_http.h"
#include "update/update_manifest.h"
#include "update/update_script.h"
#include "update/update_signature.h"
#include "update/update_stage.h"

namespace copier::updater {

// The update dialogs' texts, in English; the window translates them (context "Notice"; the
// marker below is read by Qt's translation tools, this layer has no Qt).
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif
inline constexpr const char* UPDATE_PROMPT_TITLE = QT_TRANSLATE_NOOP("Notice", "Update available");
inline constexpr const char* UPDATE_RESTART_TITLE = QT_TRANSLATE_NOOP("Notice", "Update");
inline constexpr const char* UPDATE_RESTART_TEXT =
    QT_TRANSLATE_NOOP("Notice", "The update will be applied and the app will restart.");
// The prompt with %1 for the version.
inline constexpr const char* UPDATE_PROMPT_TEMPLATE =
    QT_TRANSLATE_NOOP("Notice", "New version available: %1\n\nDownload and install now?");

// "New version available: {version}", an empty line, "Download and install now?".
std::string update_prompt_text(std::string_view version);

// Returns a manifest when `manifest_url` offers a release newer than `current_version` whose
// signature verifies with `public_key_b64`; otherwise nothing. An older or equal release is never
// verified. A signed release whose version is unsafe as a file name (is_safe_version) is refused
// with the warning "update_version_unsafe version=..." on `logger` (when given).
// Network, HTTP, UTF-8 and JSON failures, and a manifest that is not an object, are thrown.
std::optional<UpdateManifest> check_for_update(const std::string& manifest_url,
                                               const std::string& public_key_b64,
                                               const std::string& current_version,
                                               const logging::LoggerPtr& logger = nullptr,
                                               const HttpTimeouts& timeouts = MANIFEST_TIMEOUTS);

// Called on the "updater" thread with a verified offer. It must not touch UI objects: it only
// hands the manifest to the UI thread.
using OfferCallback = std::function<void(const UpdateManifest&)>;

struct UpdateCheckOptions {
    HttpTimeouts timeouts = MANIFEST_TIMEOUTS;
    // Flag that keeps the check to one start; a process-wide one when null.
    std::atomic<bool>* started_flag = nullptr;
};

// Reads the "update" object of the settings file and, when it is enabled and names a manifest
// address and a public key, starts the detached "updater" thread running check_for_update.
// An unreadable or malformed settings file, a disabled check or an empty address or key starts
// nothing and logs nothing. An offer goes to `on_offer`; failures of the check, and of
// `on_offer`, are logged as "update_check_failed" with their trace. Returns at once; true when
// the thread was started.
bool maybe_check_updates_async(const std::filesystem::path& settings_path,
                               const std::string& current_version, logging::LoggerPtr logger,
                               OfferCallback on_offer, const UpdateCheckOptions& options = {});

enum class UpdateOutcome {
    Restart,      // the update script runs: end the application now, without the close sequence
    KeepRunning,  // the update failed and was logged: the application goes on
};

struct InstallOptions {
    StageOptions stage;
    ApplyOptions apply;
};

// The accepted offer: logs "update_downloading version={version}", stages the release
// (stage_update, with `progress`), logs "update_staged path={path}", calls
// `before_restart` (the information box; it returns when the box is closed), then writes and
// starts the update script (apply_update_via_bat). A failure in any step is logged as
// "update_apply_failed" with its trace and gives KeepRunning.
UpdateOutcome install_update(const UpdateManifest& manifest, const logging::LoggerPtr& logger,
                             const std::function<void()>& before_restart,
                             const DownloadProgress& progress = {},
                             const InstallOptions& options = {});

}  // namespace copier::updater
