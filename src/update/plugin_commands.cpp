/*
 * Answers the page's updater and resource commands. run_plugin_command picks the argument table by
 * name, checks the arguments against it and calls one handler. Handlers look up resource ids on
 * the calling thread, then hand network and file work to the blocking pool, whose job sends the
 * reply. The updater steps are linked through the resource table: check stores a release, download
 * reads it and stores verified bytes, install needs both. Jobs hold references to the plug-in and
 * the table, so these must outlive the pool's work.
 */
#include "update/plugin_commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <span>

#include "app/app.h"
#include "app/command_args.h"
#include "core/resource_table.h"
#include "update/updater.h"
#include "update/updater_plugin.h"

namespace kestrova::update {
namespace {

constexpr std::string_view kCheck = "plugin:updater|check";
constexpr std::string_view kDownload = "plugin:updater|download";
constexpr std::string_view kInstall = "plugin:updater|install";
constexpr std::string_view kClose = "plugin:resources|close";

constexpr std::string_view kCancelledMessage = "應用程式正在關閉，更新作業未執行";

// The last field marks an argument as optional. The keys must match those the handlers ask for
// below, since the handlers read required ones without testing for them.
constexpr std::array<ArgSpec, 1> kCheckArgs = {{{"timeout", ArgType::U64, true}}};
constexpr std::array<ArgSpec, 3> kDownloadArgs = {
    {{"onEvent", ArgType::Text, false}, {"rid", ArgType::U32, false}, {"timeout", ArgType::U64, true}}};
constexpr std::array<ArgSpec, 3> kInstallArgs = {{{"updateRid", ArgType::U32, false},
                                                  {"bytesRid", ArgType::U32, false},
                                                  {"restartAfterInstall", ArgType::Bool, true}}};
constexpr std::array<ArgSpec, 1> kCloseArgs = {{{"rid", ArgType::U32, false}}};

using Millis = std::chrono::milliseconds;

Millis timeout_of(const CommandArgs& args, Millis fallback) {
  auto given = args.opt_u64("timeout");
  if (!given) return fallback;
  // The count is signed, so a larger value would turn negative: 2^63 is cut to 2^63 - 1 instead.
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<Millis::rep>::max());
  return Millis(static_cast<Millis::rep>(std::min(*given, kLongest)));
}

std::uint32_t rid_of(const CommandArgs& args, std::string_view key) {
  // The narrowing loses nothing as long as the argument is listed as U32 in its table.
  return static_cast<std::uint32_t>(args.u64(key));
}

Answer not_found() { return Answer::rejected(CommandError(codes::kResourceNotFound, kResourceNotFoundMessage)); }
Answer cancelled() { return Answer::rejected(CommandError(codes::kUpdateCancelled, kCancelledMessage)); }

// Network and file work runs on the blocking pool; a shutdown before it started answers
// the cancellation.
void run_blocking(App& app, std::function<Answer()> work, const Reply& reply) {
  // `work` has to return an answer for failures too, because its result is the only thing sent
  // once the job has started.
  app.blocking().spawn([work = std::move(work), reply] { reply(work()); }, [reply] { reply(cancelled()); });
}

void check(App& app, const CommandArgs& args, const Reply& reply) {
  UpdaterPlugin& plugin = *app.states().updater;
  ResourceTable& resources = *app.states().resources;
  Millis timeout = timeout_of(args, kCheckTimeout);
  run_blocking(
      app,
      [&plugin, &resources, timeout]() -> Answer {
        auto release = check_for_update(plugin.settings(), timeout);
        if (!release) return Answer::rejected(release.error());
        // Two levels: an error is a failed check, while a value without a release means nothing
        // newer was found.
        if (!release->has_value()) return Answer::success(nullptr);
        // Must come before the move below, which takes the contents of the release that this
        // answer is built from.
        Json shown = release_json(**release);
        Json answer = {{"rid", resources.add(std::make_shared<const UpdateRelease>(std::move(**release)))}};
        answer.update(shown);
        return Answer::success(std::move(answer));
      },
      reply);
}

void download(App& app, const CommandArgs& args, const Reply& reply, const ChannelSink& channels) {
  // kDownloadArgs makes this argument required, so it can be dereferenced; its text may still not
  // name a channel.
  auto channel = parse_channel_ref(*args.raw("onEvent"));
  if (!channel) {
    reply(Answer::framework_error("invalid args `onEvent` for command `" + std::string(kDownload) +
                                  "`: expected a channel"));
    return;
  }
  UpdaterPlugin& plugin = *app.states().updater;
  ResourceTable& resources = *app.states().resources;
  auto release = resources.get<UpdateRelease>(rid_of(args, "rid"));
  if (!release) return reply(not_found());
  Millis timeout = timeout_of(args, kDownloadTimeout);
  // `release` is captured by value, so closing its id during the download does not take it away
  // from the job.
  run_blocking(
      app,
      [&plugin, &resources, release, events = ChannelWriter(channels, *channel), timeout]() mutable -> Answer {
        auto verified = download_update(
            plugin.settings(), *release, [&](const DownloadEvent& event) { events.send(download_event_json(event)); },
            timeout);
        if (!verified) return Answer::rejected(verified.error());
        // Only the id goes to the page; the bytes stay in the table until an install asks for
        // them.
        return Answer::success(resources.add(std::make_shared<const VerifiedUpdate>(std::move(*verified))));
      },
      reply);
}

void install(App& app, const CommandArgs& args, const Reply& reply) {
  UpdaterPlugin& plugin = *app.states().updater;
  ResourceTable& resources = *app.states().resources;
  auto release = resources.get<UpdateRelease>(rid_of(args, "updateRid"));
  auto bytes = resources.get<VerifiedUpdate>(rid_of(args, "bytesRid"));
  if (!release || !bytes) return reply(not_found());
  bool restart = args.boolean("restartAfterInstall");
  // Does not go through run_blocking, because the reply has to be sent before the exit is
  // requested, not after the job returns.
  app.blocking().spawn(
      [&app, &plugin, bytes, restart, reply] {
        auto target = plugin.install_target();
        if (!target) return reply(Answer::rejected(target.error()));
        if (auto installed = install_update(*bytes, *target); !installed) {
          return reply(Answer::rejected(installed.error()));
        }
        if (!restart) return reply(Answer::success(nullptr));
        // The page hears of the install before the orderly exit; the restart itself
        // happens once the event loop has ended.
        plugin.request_restart(*target);
        reply(Answer::success(nullptr));
        app.request_exit();
      },
      [reply] { reply(cancelled()); });
}

void close(App& app, const CommandArgs& args, const Reply& reply) {
  if (!app.states().resources->close(rid_of(args, "rid"))) return reply(not_found());
  reply(Answer::success(nullptr));
}

}  // namespace

bool run_plugin_command(App& app, std::string_view name, const Json& args, const Reply& reply,
                        const ChannelSink& channels) {
  std::span<const ArgSpec> specs;
  if (name == kCheck) {
    specs = kCheckArgs;
  } else if (name == kDownload) {
    specs = kDownloadArgs;
  } else if (name == kInstall) {
    specs = kInstallArgs;
  } else if (name == kClose) {
    specs = kCloseArgs;
  } else {
    return false;
  }
  CommandArgs checked;
  // A known name with bad arguments still returns true, since the command has been answered.
  if (auto error = extract_command_args(name, specs, args, checked)) {
    reply(Answer::framework_error(*error));
    return true;
  }
  // `name` equals exactly one of the four by now, so exactly one handler runs.
  if (name == kCheck) check(app, checked, reply);
  if (name == kDownload) download(app, checked, reply, channels);
  if (name == kInstall) install(app, checked, reply);
  if (name == kClose) close(app, checked, reply);
  return true;
}

}  // namespace kestrova::update
