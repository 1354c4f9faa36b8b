/*
 * Moves an upload key out of the settings files into the credential store, and keeps both in step
 * when settings or the key are loaded, saved, set or deleted. The public commands take the
 * manager's lock once and pass it to the helpers, so the reading, the store change and the file
 * rewrite happen under one lock. A rewrite parses the text, removes the key member, confirms that
 * the file has not changed and then saves. An absent file is an empty optional, not an error.
 */
#include "upload/settings_migration.h"

#include "upload/credential_errors.h"
#include "upload/secret_record.h"
#include "upload/settings_text.h"
#include "core/try.h"

namespace kestrova::upload {
namespace {

std::unexpected<CommandError> unreadable() { return fail(codes::kConfigReadFailed, messages::kSettingsUnreadable); }
std::unexpected<CommandError> migration_failed() {
  return fail(codes::kCredentialMigrationFailed, messages::kMigrationFailed);
}

// The file's text; any failure of the loader is CONFIG_READ_FAILED with the format message.
Result<std::optional<SecretBuffer>> load_text(const fs::SettingsStore& store) {
  auto loaded = store.load();
  if (!loaded) return unreadable();
  if (!*loaded) return std::optional<SecretBuffer>();
  return std::optional<SecretBuffer>(SecretBuffer::adopt(std::move(**loaded)));
}

// Before a rewrite: the file must still hold exactly the text the rewrite was made from.
Status check_unchanged(const fs::SettingsStore& store, std::string_view expected) {
  // An edit made between the first reading and the rewrite would be lost by saving over it. A file
  // that has vanished gives CONFIG_READ_FAILED, a different text CREDENTIAL_MIGRATION_FAILED.
  auto again = TRY(load_text(store));
  if (!again) return unreadable();
  if ((again)->view() != expected) return migration_failed();
  return {};
}

// Before the former settings become the current ones: there must still be no current file.
Status check_still_absent(const fs::SettingsStore& store) {
  auto again = TRY(load_text(store));
  if (again) return migration_failed();
  return {};
}

// Takes the key member out of the object. A member that is not a string is CONFIG_READ_FAILED.
Result<std::optional<SecretBuffer>> take_legacy_key(SettingsObject& settings) {
  auto member = settings.find(kLegacyKeyMember);
  if (member == settings.end()) return std::optional<SecretBuffer>();
  if (!member->is_string()) return unreadable();
  // The text is swapped out before the erase, so the erased member no longer holds the key.
  SecretBuffer key = SecretBuffer::adopt(std::move(member->get_ref<std::string&>()));
  settings.erase(member);
  return std::optional<SecretBuffer>(std::move(key));
}

// A key found in a settings file ends up in the store, or the migration stops.
Status move_key_into_store(CredentialManager& manager, const CredentialLock& held, std::string_view key) {
  // A malformed key stops the migration before the store is consulted, which leaves it in the
  // file.
  if (!is_credential_format(key)) return migration_failed();
  auto stored = TRY(manager.load_secret_record(held));
  if (stored) {
    // Two different keys are a conflict that is not decided here: neither the stored one nor the
    // one in the file is overwritten. Equal keys count as already moved, so an interrupted
    // migration can be run again.
    if ((stored)->secret.view() != key) return migration_failed();
    return {};
  }
  auto written = manager.store_secret_record(held, key);
  // The key came from a file, not from the command's arguments, so INVALID_ARGUMENT is reported as
  // a failed migration. Other store errors pass through unchanged.
  if (!written && written.error().code == codes::kInvalidArgument) return migration_failed();
  return written;
}

}  // namespace

// Returns the file's text without the key member, or none when there is no file. The key goes into
// the store before the file is rewritten: a stop in between leaves it in both places, and the next
// run finds them equal and finishes the rewrite.
Result<std::optional<SecretBuffer>> read_settings_migrating_key(CredentialManager& manager, const CredentialLock& held,
                                                                const fs::SettingsStore& store) {
  auto loaded = TRY(load_text(store));
  if (!loaded) return std::optional<SecretBuffer>();
  auto settings = TRY(parse_settings_object(loaded->view()));
  auto key = take_legacy_key(settings);
  if (!key) {
    wipe_settings(settings);
    return std::unexpected(key.error());
  }
  // Without a key member the file is not written, and its text is returned as it stands rather
  // than in canonical form.
  if (!*key) {
    wipe_settings(settings);
    return loaded;
  }
  // An empty key is dropped from the file without touching the store.
  if ((*key)->size() != 0) {
    if (auto moved = move_key_into_store(manager, held, (*key)->view()); !moved) {
      wipe_settings(settings);
      return std::unexpected(moved.error());
    }
  }
  SecretBuffer rewritten = canonical_settings_text(settings);
  wipe_settings(settings);
  TRY(check_unchanged(store, loaded->view()));
  auto written = TRY(write_settings_verified(held, store, rewritten.view()));
  return std::optional<SecretBuffer>(std::move(written));
}

// The unnamed lock parameter makes the caller present a held lock. The result is the text now
// known to be in the file.
Result<SecretBuffer> write_settings_verified(const CredentialLock&, const fs::SettingsStore& store,
                                             std::string_view text) {
  auto saved = store.save(text);
  if (saved) return SecretBuffer(text);
  if (saved.error().code != codes::kStorageCommitUncertain) return migration_failed();
  // After an uncertain commit the file may hold the old or the new text, so reading it back
  // decides. Only an exact match counts as success; a failed reading, an absent file or another
  // text stays uncertain.
  auto read_back = load_text(store);
  if (!read_back || !*read_back || (*read_back)->view() != text) {
    return fail(codes::kCredentialMigrationUncertain, messages::kMigrationUncertain);
  }
  return SecretBuffer(text);
}

Status open_settings_migrating(CredentialManager& manager, const fs::SettingsStore& current,
                               const fs::SettingsStore* former) {
  auto held = TRY(manager.lock());
  auto current_text = TRY(read_settings_migrating_key(manager, held, current));
  if (former == nullptr) return {};

  // The former file is cleaned first, so the text copied to the current location carries no key.
  // The former file itself stays in place.
  if (!current_text) {
    auto former_text = TRY(read_settings_migrating_key(manager, held, *former));
    if (!former_text) return {};
    TRY(check_still_absent(current));
    TRY(write_settings_verified(held, current, (former_text)->view()));
    return {};
  }

  // A current file exists: the former one is only cleaned, and its key is never imported.
  auto former_loaded = former->load();
  // Once a current file exists, a former one that is absent, unreadable or not parsable does not
  // block opening the settings.
  if (!former_loaded || !*former_loaded) return {};
  SecretBuffer former_text = SecretBuffer::adopt(std::move(**former_loaded));
  auto former_settings = parse_settings_object(former_text.view());
  if (!former_settings) return {};
  auto member = former_settings->find(kLegacyKeyMember);
  bool not_a_string = member != former_settings->end() && !member->is_string();
  bool holds_key = member != former_settings->end() && member->is_string() && !member->get_ref<std::string&>().empty();
  wipe_settings(*former_settings);
  // Leaving here keeps the later call from turning a key of the wrong type into
  // CONFIG_READ_FAILED.
  if (not_a_string) return {};
  if (holds_key) {
    auto stored = TRY(manager.load_secret_record(held));
    // With no stored record, cleaning would either import this key or discard it, so the migration
    // stops and the file keeps it.
    if (!stored) return migration_failed();
  }
  // If the file holds a key, a record exists by now, so the key is only compared with it; a
  // different one ends in CREDENTIAL_MIGRATION_FAILED.
  TRY(read_settings_migrating_key(manager, held, *former));
  return {};
}

// Reads and parses both files without changing anything, so callers learn of unusable settings
// before they touch the store or a file. The original texts are kept because check_unchanged later
// compares the files with them.
Result<SettingsPair> read_settings_pair(const CredentialLock&, const fs::SettingsStore& current,
                                        const fs::SettingsStore* former) {
  SettingsPair pair;
  auto current_text = TRY(load_text(current));
  if (current_text) {
    auto settings = TRY(parse_settings_object((current_text)->view()));
    wipe_settings(settings);
    pair.current = std::move(current_text);
  }
  if (former == nullptr) return pair;
  auto former_text = load_text(*former);
  bool readable = former_text.has_value();
  if (readable && *former_text) {
    auto settings = parse_settings_object((*former_text)->view());
    readable = settings.has_value();
    if (settings) wipe_settings(*settings);
  }
  if (!readable) {
    // With no current file the former one is the only source of settings, so failing to read it is
    // an error.
    if (!pair.current) return unreadable();
    return pair;  // with a current file, an unreadable former one counts as absent
  }
  pair.former = std::move(*former_text);
  return pair;
}

// Discards the key member whatever its type, where read_settings_migrating_key would move it into
// the store. The returned text is what the file holds afterwards, also when nothing had to be
// removed.
Result<SecretBuffer> strip_legacy_key(const CredentialLock& held, const fs::SettingsStore& store,
                                      std::string_view text) {
  auto settings = TRY(parse_settings_object(text));
  auto member = settings.find(kLegacyKeyMember);
  if (member == settings.end()) {
    wipe_settings(settings);
    return SecretBuffer(text);
  }
  settings.erase(member);
  SecretBuffer rewritten = canonical_settings_text(settings);
  wipe_settings(settings);
  TRY(check_unchanged(store, text));
  return write_settings_verified(held, store, rewritten.view());
}

Status strip_legacy_keys(const CredentialLock& held, const fs::SettingsStore& current, const fs::SettingsStore* former,
                         const SettingsPair& texts) {
  if (texts.current) {
    TRY(strip_legacy_key(held, current, texts.current->view()));
  }
  if (texts.former && former != nullptr) {
    auto stripped = TRY(strip_legacy_key(held, *former, texts.former->view()));
    // With only a former file, its stripped text also becomes the current one, provided that no
    // current file has appeared since the pair was read.
    if (!texts.current) {
      TRY(check_still_absent(current));
      TRY(write_settings_verified(held, current, stripped.view()));
    }
  }
  return {};
}

Result<std::optional<SecretBuffer>> load_settings(CredentialManager& manager, const fs::SettingsStore& current) {
  auto held = TRY(manager.lock());
  return read_settings_migrating_key(manager, held, current);
}

Status save_settings(CredentialManager& manager, const fs::SettingsStore& current, std::string_view text) {
  auto held = TRY(manager.lock());
  auto settings = TRY(parse_settings_object(text));
  // A key in the incoming text refuses the whole save, while the flag member below is dropped
  // silently.
  if (settings.contains(kLegacyKeyMember)) {
    wipe_settings(settings);
    return fail(codes::kInvalidArgument, messages::kKeyInSettings);
  }
  settings.erase(std::string(kCredentialFlagMember));
  // Called for its effect: a key still in the file reaches the store before the save replaces that
  // file. If this fails, nothing is saved.
  auto migrated = TRY(read_settings_migrating_key(manager, held, current));
  SecretBuffer canonical = canonical_settings_text(settings);
  wipe_settings(settings);
  auto saved = current.save(canonical.view());
  if (saved) return {};
  if (saved.error().code == codes::kStorageCommitUncertain) {
    return fail(codes::kStorageCommitUncertain, messages::kSettingsCommitUncertain);
  }
  return fail(codes::kConfigWriteFailed, messages::kSettingsWriteFailed);
}

Status set_upload_credential(CredentialManager& manager, const fs::SettingsStore& current,
                             const fs::SettingsStore* former, std::string_view key) {
  TRY(check_credential_format(key));
  auto held = TRY(manager.lock());
  // Reading comes before storing, so unreadable settings leave the old credential in place. The
  // files are stripped only after the new key is stored.
  auto texts = TRY(read_settings_pair(held, current, former));
  TRY(manager.store_secret_record(held, key));
  return strip_legacy_keys(held, current, former, texts);
}

Status delete_upload_credential(CredentialManager& manager, const fs::SettingsStore& current,
                                const fs::SettingsStore* former) {
  auto held = TRY(manager.lock());
  auto texts = TRY(read_settings_pair(held, current, former));
  // The files are stripped before the record is erased. In the other order, a failure in between
  // could leave a key in a file, and the next opening would import it again.
  TRY(strip_legacy_keys(held, current, former, texts));
  return manager.erase_secret_record(held);
}

}  // namespace kestrova::upload
