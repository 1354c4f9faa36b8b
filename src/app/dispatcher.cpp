/*
 * Runs a named command in one of three ways. Sync commands run inline, commands without a lane
 * rule go straight to the blocking pool, and the rest pass through a lane frame. The frame takes
 * an admission permit, waits by callback for a running permit, and only then sends the body to the
 * pool. A shared FrameCall carries arguments, permits, timing and watch through these callbacks,
 * and each route ends in one reply.
 */
#include "app/dispatcher.h"

#include <chrono>
#include <memory>

#include "app/app.h"
#include "log/emit.h"
#include "log/ipc_watch.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds on the steady clock, so a change of the system time cannot distort a
// duration.
double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

Answer answer_of(Result<Json>&& result) {
  return result ? Answer::success(std::move(*result)) : Answer::rejected(result.error());
}

// Everything one framed call carries from admission to its answer.
struct FrameCall {
  CommandArgs args;
  std::string operation_id;
  Lane lane = Lane::Read;
  Clock::time_point queued;
  std::optional<log::IpcWatchGuard> watch;
  SemaphorePermit admission;
  SemaphorePermit running;
};

// The queued, running and outcome records share this base, so one call can be followed through the
// log by its stage and operation id.
log::Event ipc_record(std::string_view phase, const CommandSpec& spec, const FrameCall& call) {
  log::Event e("ipc", phase);
  e.stage = std::string(spec.name);
  e.operationId = call.operation_id;
  e.detail = true;
  return e;
}

void run_framed_body(App& app, const CommandSpec& spec, FrameCall& call, const Reply& reply) {
  if (call.watch) log::mark_ipc_executing(*call.watch);
  auto lane = std::string(lane_name(call.lane));

  log::Event running = ipc_record("start", spec, call);
  running.reason = lane + "_running";
  // Both times count from `queued`: a call that waits 40 ms and then works 60 ms logs a
  // queueWaitMs of 40 and a durationMs of 100.
  running.metrics = log::Metrics{{"queueWaitMs", elapsed_ms(call.queued)}};
  log::emit_event(std::move(running));

  CommandContext ctx{app, call.args, spec.name, call.operation_id, call.lane};
  Result<Json> result = spec.work(ctx);

  log::Event outcome = ipc_record(result ? "success" : "failure", spec, call);
  outcome.durationMs = elapsed_ms(call.queued);
  if (!result) outcome.errorCode = result.error().code;
  outcome.reason = lane;
  log::emit_event(std::move(outcome));

  if (call.watch) log::finish_ipc_watch(*call.watch, result.has_value());
  // The permits go back before the after-lane step and the reply, so neither keeps the next call
  // out of the lane.
  call.running.release();
  call.admission.release();
  call.watch.reset();
  // Runs only after a success, and its result replaces the first one. The outcome record is
  // already written by then, so it tells of the lane work alone.
  if (result && ctx.after_lane) result = ctx.after_lane();
  reply(answer_of(std::move(result)));
}

void run_unframed_command(App& app, const CommandSpec& spec, CommandArgs&& args, Reply reply) {
  // The pool may run the job after this function has returned, so the job shares ownership of the
  // arguments. `app` and `spec` are only referenced and must outlive it.
  auto call_args = std::make_shared<CommandArgs>(std::move(args));
  app.blocking().spawn(
      [&app, &spec, call_args, reply] {
        CommandContext ctx{app, *call_args, spec.name, {}, std::nullopt};
        reply(answer_of(spec.work(ctx)));
      },
      [reply] { reply(Answer::rejected(CommandError(codes::kStorageUnavailable, messages::kStorageJobNotRun))); });
}

void run_framed_command(App& app, const CommandSpec& spec, CommandArgs&& args, Reply reply) {
  auto call = std::make_shared<FrameCall>();
  call->args = std::move(args);
  NativeIo& io = *app.states().native_io;
  if (spec.lane_rule == LaneRule::ByWriteId) {
    // The presence of the argument picks the lane: a call with "writeId" goes to ScopedWrite, the
    // same command without it to IndependentWrite.
    call->lane = call->args.has("writeId") ? Lane::ScopedWrite : Lane::IndependentWrite;
  } else {
    call->lane = spec.lane;
  }
  call->operation_id = io.resolve_operation_id(call->args.opt_text("diagnosticOperationId"));
  call->watch = log::begin_ipc_watch(spec.name, call->operation_id, lane_name(call->lane));
  call->queued = Clock::now();

  log::Event queued = ipc_record("start", spec, *call);
  queued.reason = std::string(lane_name(call->lane)) + "_queued";
  log::emit_event(std::move(queued));

  const SemaphorePair& lane = io.lane(call->lane);
  // Admission is never waited for: when no permit is free the call is turned away at once with the
  // busy message, which bounds how many calls can queue for the running permit.
  auto admission = lane.admission->try_acquire();
  if (!admission) {
    call->watch.reset();
    reply(Answer::rejected(CommandError(codes::kStorageUnavailable, messages::kStorageBusy)));
    return;
  }
  call->admission = std::move(*admission);

  lane.running->acquire([&app, &spec, call, reply](SemaphorePermit running) {
    // Moved into the shared call so that the permit outlives this callback and is held until the
    // body releases it.
    call->running = std::move(running);
    // The second function takes over when the pool does not run the body. It must give back both
    // permits, or the lane would lose capacity, and it must answer, since the body will not.
    app.blocking().spawn([&app, &spec, call, reply] { run_framed_body(app, spec, *call, reply); },
                         [call, reply] {
                           call->running.release();
                           call->admission.release();
                           call->watch.reset();
                           reply(Answer::rejected(CommandError(codes::kStorageUnavailable, messages::kStorageJobNotRun)));
                         });
  });
}

}  // namespace

void run_native_io_command(App& app, const CommandSpec& spec, Json args, Reply reply) {
  CommandArgs call_args;
  if (auto error = extract_command_args(spec.name, spec.args, std::move(args), call_args)) {
    reply(Answer::framework_error(*error));
    return;
  }
  run_framed_command(app, spec, std::move(call_args), std::move(reply));
}

bool dispatch_command(App& app, std::string_view name, Json args, const Reply& reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;

  // The call's arguments are checked and taken out of the message here, once, whatever
  // way the command runs.
  CommandArgs call_args;
  // The name was found, so a bad argument is answered here with the framework's text and still
  // counts as handled.
  if (auto error = extract_command_args(spec->name, spec->args, std::move(args), call_args)) {
    reply(Answer::framework_error(*error));
    return true;
  }

  if (spec->mode == CommandMode::Sync) {
    // The command ends before this function returns, so the context can borrow the local
    // arguments; it has neither an operation id nor a lane.
    CommandContext ctx{app, call_args, spec->name, {}, std::nullopt};
    reply(answer_of(spec->work(ctx)));
    return true;
  }

  // The frame's steps before the body never wait (admission is taken without waiting and
  // a busy running semaphore queues a callback), so they run here and the body alone goes
  // to the blocking pool; the dispatcher still returns before the task ends.
  if (spec->lane_rule == LaneRule::None) {
    run_unframed_command(app, *spec, std::move(call_args), reply);
  } else {
    run_framed_command(app, *spec, std::move(call_args), reply);
  }
  return true;
}

}  // namespace kestrova
