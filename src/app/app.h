#pragma once
// The application handle: the managed states, the runtime and the exit path shared by
// the desktop shell and the headless host.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/managed_states.h"
#include "core/runtime.h"

namespace kestrova {

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  TaskRuntime& tasks() { return tasks_; }
  BlockingPool& blocking() { return blocking_; }
  ManagedStates& states() { return states_; }

  // The platform's way to end its event loop with an exit code; called once the drain has
  // allowed the exit.
  void set_exit_loop(std::function<void(int)> exit_loop) { exit_loop_ = std::move(exit_loop); }

  // An exit request (window close, signal, end of input, or the drain's own request).
  // Returns true when the exit may go on now; otherwise it is held back and the first
  // held-back request starts the shutdown drain, which asks again when it is done.
  bool request_exit(std::optional<int> code = std::nullopt);

  bool exit_allowed() const { return exit_allowed_->load(); }

  // Asks the user for a folder and waits until the picker closes; none when cancelled.
  // Installed by the platform (the desktop shell's folder picker); tests install their own.
  using FolderChooser = std::function<std::optional<std::string>()>;
  void set_folder_chooser(FolderChooser chooser);
  // The installed chooser; empty when none is (the headless host has no picker).
  FolderChooser folder_chooser() const;

 private:
  void start_drain(int code);

  TaskRuntime tasks_;
  BlockingPool blocking_;
  ManagedStates states_;
  std::function<void(int)> exit_loop_;
  mutable std::mutex chooser_mutex_;
  FolderChooser folder_chooser_;
  std::shared_ptr<std::atomic<bool>> exit_allowed_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> drain_started_ = std::make_shared<std::atomic<bool>>(false);
};

// Waits for the OCR jobs to end, then stops the PaddleOCR worker, within the limit. Cancels
// nothing and leaves OCR admission as it is. True when it finished in time; otherwise the
// work is left where it stands.
bool drain_native_work(App& app, std::chrono::steady_clock::duration limit);

// The setup hook: starts the log, creates and protects the working folders and registers
// the managed states. Any error stops the start-up.
std::expected<void, std::string> setup_app(App& app);

}  // namespace kestrova
