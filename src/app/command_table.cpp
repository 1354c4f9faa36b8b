/*
 * Holds the static description of each command and looks commands up by name. One table serves
 * several readers: the window's permissions take their names from it, the call reader asks it
 * which arguments are bytes, and argument extraction works from key and type lists of the form
 * kept here. A change to a row therefore changes what is permitted, how a call is read and how it
 * is checked, all at once. The table is built on first use and stays unchanged afterwards, so the
 * references and pointers handed out remain valid while the program runs.
 */
#include "app/command_table.h"

#include <algorithm>

#include "app/core_commands.h"
#include "app/directory_commands.h"
#include "app/external_commands.h"
#include "log/log_commands.h"
#include "log/log_window_command.h"
#include "ocr/ocr_commands.h"
#include "receipts/metadata_commands.h"
#include "receipts/metadata_listing.h"
#include "receipts/metadata_scan_commands.h"
#include "receipts/write_commands.h"
#include "snapshots/commands.h"
#include "update/update_commands.h"
#include "upload/upload_commands.h"
#include "upload/credential_commands.h"
#include "upload/settings_commands.h"

namespace kestrova {
namespace {

// A missing or null value for such a key makes the call fail before its work runs. The key is held
// as a view, so pass a literal or other text that lives as long as the table.
constexpr ArgSpec req(std::string_view key, ArgType type = ArgType::Text) { return {key, type, false}; }
// A missing or null value is skipped without an error, but a value that is present must still have
// the declared type.
constexpr ArgSpec opt(std::string_view key, ArgType type = ArgType::Text) { return {key, type, true}; }
// Declared by rows that go through a lane; the rows with LaneRule::None leave it out. Being
// optional, it never makes a call fail by its absence.
constexpr ArgSpec kOpId = opt("diagnosticOperationId");
// Every ByWriteId row must declare this key, because its presence selects the lane: a save_photo
// call with a writeId goes to the scoped write lane, one without it to the independent write lane.
constexpr ArgSpec kWriteId = opt("writeId");

using enum CommandMode;
using enum LaneRule;
// Fills the lane field of rows whose rule is None or ByWriteId, where the field has no meaning.
// Lane::Read is only a filler there and does not make the command a read.
constexpr Lane kNoLane = Lane::Read;

// Each row gives name, mode, lane rule, lane, arguments and work, in that order. Keep the parts of
// a row consistent: a Fixed row names its real lane, a ByWriteId row lists kWriteId, and the Sync
// rows all use None. Argument order matters for errors, since checking stops at the first bad key:
// clean_old_photos called with neither days nor dryRun complains about days. The key text must
// match what the page sends, letter case included.
std::vector<CommandSpec> build_table() {
  // The rows are in name order for the reader's sake; the lookup does not depend on it. Names must
  // be unique, because a second row with the same name would never be found.
  return {
      {"begin_receipt_metadata_scan", Async, Fixed, Lane::IndependentWrite,
       {req("directory"), opt("withoutRecognisedText", ArgType::Bool), kOpId},
       receipts::begin_receipt_metadata_scan_command},
      {"begin_receipt_write", Async, Fixed, Lane::IndependentWrite, {opt("operationId"), kOpId},
       receipts::begin_receipt_write_command},
      {"cancel_all_ocr", Sync, None, kNoLane, {}, ocr::cancel_all_ocr_command},
      {"cancel_ocr", Sync, None, kNoLane, {req("requestId")}, ocr::cancel_ocr_command},
      {"choose_save_directory", Async, Fixed, Lane::Dialog, {kOpId}, choose_save_directory_command},
      {"clean_old_photos", Async, Fixed, Lane::ScopedWrite,
       {opt("directory"), req("days", ArgType::U32), req("dryRun", ArgType::Bool), kOpId},
       snapshots::clean_old_photos_command},
      {"close_receipt_metadata_scan", Async, Fixed, Lane::IndependentWrite, {req("scanId"), kOpId},
       receipts::close_receipt_metadata_scan_command},
      {"commit_receipt_metadata", Async, ByWriteId, kNoLane,
       {req("path"), opt("expectedVersion", ArgType::U64), req("json"), kWriteId, kOpId},
       receipts::commit_receipt_metadata_command},
      {"create_photo_snapshot", Async, ByWriteId, kNoLane,
       {req("sourcePath"), req("token", ArgType::WorkToken), kWriteId, kOpId}, snapshots::create_photo_snapshot_command},
      {"delete_invalid_receipt", Async, Fixed, Lane::ScopedWrite, {req("path"), kOpId},
       receipts::delete_invalid_receipt_command},
      {"delete_upload_credential", Async, Fixed, Lane::Control, {kOpId}, upload::delete_upload_credential_command},
      {"dev_log", Sync, None, kNoLane, {req("line")}, dev_log_command},
      {"end_receipt_write", Sync, None, kNoLane, {req("writeId")}, receipts::end_receipt_write_command},
      {"ensure_directory", Async, ByWriteId, kNoLane, {req("path"), kWriteId, kOpId}, ensure_directory_command},
      {"fetch_me", Async, Fixed, Lane::Control, {req("baseUrl"), opt("devLogPrefix"), kOpId},
       upload::fetch_me_command},
      {"get_app_update_info", Sync, None, kNoLane, {}, update::get_app_update_info_command},
      {"get_default_picture_directory", Async, Fixed, Lane::Read, {kOpId},
       get_default_picture_directory_command},
      {"get_native_lifetime_metrics", Async, Fixed, Lane::Read, {kOpId},
       snapshots::get_native_lifetime_metrics_command},
      {"get_native_snapshot_reclamation_report", Async, Fixed, Lane::IndependentWrite, {kOpId},
       snapshots::get_native_snapshot_reclamation_report_command},
      {"get_recognition_options", Async, Fixed, Lane::Control, {req("baseUrl")},
       upload::get_recognition_options_command},
      {"get_runtime_capabilities", Sync, None, kNoLane, {}, get_runtime_capabilities_command},
      {"get_supported_ocr_providers", Sync, None, kNoLane, {}, ocr::get_supported_ocr_providers_command},
      {"has_upload_credential", Async, Fixed, Lane::Control, {kOpId}, upload::has_upload_credential_command},
      {"list_remote_batch_documents", Async, Fixed, Lane::Control,
       {req("baseUrl"), req("batchNo"), opt("devLogPrefix"), kOpId}, upload::list_remote_batch_documents_command},
      {"list_remote_batches", Async, Fixed, Lane::Control,
       {req("baseUrl"), opt("createdAfter"), opt("devLogPrefix"), kOpId}, upload::list_remote_batches_command},
      {"list_test_videos", Async, Fixed, Lane::Read, {kOpId}, snapshots::list_test_videos_command},
      {"load_receipt_metadata", Async, Fixed, Lane::Read, {req("directory"), kOpId},
       receipts::load_receipt_metadata_command},
      {"load_settings", Async, Fixed, Lane::Control, {kOpId}, upload::load_settings_command},
      {"ocr_recognize", Async, None, kNoLane,
       {req("provider"), req("path"), req("requestId"), req("token", ArgType::WorkToken)}, ocr::ocr_recognize_command},
      {"open_directory", Async, Fixed, Lane::ExternalAction, {req("path"), kOpId}, open_directory_command},
      {"open_external_url", Async, None, kNoLane, {req("url")}, open_external_url_command},
      {"open_log_window", Async, None, kNoLane, {}, log::open_log_window_command},
      {"prepare_app_update_install", Async, None, kNoLane, {}, update::prepare_app_update_install_command},
      {"probe_ocr_provider", Async, None, kNoLane, {req("provider"), req("requestId")}, ocr::probe_ocr_provider_command},
      {"read_photo_bytes", Async, Fixed, Lane::Read, {req("path"), kOpId}, snapshots::read_photo_bytes_command},
      {"read_receipt_metadata", Async, Fixed, Lane::Read, {req("path"), kOpId},
       receipts::read_receipt_metadata_command},
      {"read_receipt_metadata_page", Async, Fixed, Lane::Read, {req("scanId"), req("cursor"), kOpId},
       receipts::read_receipt_metadata_page_command},
      {"release_photo_snapshot", Async, ByWriteId, kNoLane, {req("snapshotPath"), kWriteId, kOpId},
       snapshots::release_photo_snapshot_command},
      {"reveal_file", Async, Fixed, Lane::ExternalAction, {req("path"), kOpId}, reveal_file_command},
      {"runtime_heartbeat", Sync, None, kNoLane, {req("visible", ArgType::Bool)}, log::runtime_heartbeat_command},
      {"runtime_log", Sync, None, kNoLane, {req("events", ArgType::Events)}, log::runtime_log_command},
      {"save_photo", Async, ByWriteId, kNoLane,
       {req("path"), req("bytes", ArgType::Bytes), req("overwrite", ArgType::Bool), kWriteId, kOpId},
       snapshots::save_photo_command},
      {"save_settings", Async, Fixed, Lane::Control, {req("json"), kOpId},
       upload::save_settings_command},
      {"set_upload_credential", Async, Fixed, Lane::Control, {req("secret"), kOpId},
       upload::set_upload_credential_command},
      {"test_upload_base_url", Async, None, kNoLane, {req("baseUrl")}, upload::test_upload_base_url_command},
      {"upload_invoice_photo", Async, None, kNoLane,
       {req("baseUrl"), req("batchNo"), req("filePath"), opt("autoRecognition"), opt("acceptedPriceVersion"),
        opt("devLogPrefix")},
       upload::upload_invoice_photo_command},
  };
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Built once, on the first call from whichever thread comes first; the language makes other
  // threads wait until it is complete. Nothing can add rows later, so element addresses stay
  // fixed.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// Gives null for a name that has no row, which callers must test before using the result; the call
// reader, for one, treats null as a command that takes no bytes. Being noexcept, it ends the
// program if building the table on a first call throws.
const CommandSpec* find_command(std::string_view name) noexcept {
  const auto& table = command_table();
  // A linear search that compares whole names, so "read_receipt_metadata" does not match the
  // longer "read_receipt_metadata_page".
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace kestrova
