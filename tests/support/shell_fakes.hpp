/*
 * Stands in for the page sink, windows and application by storing what they are told and returning
 * outcomes a test has set beforehand. A `FakeApp` owns its windows and lends each a pointer to its
 * `log`, so window calls and the application calls that log fall into one sequence. Plain emits,
 * trays, opened URLs and exits leave no line there and are found in their own fields.
 */
#pragma once
// Fakes of the shell's platform side for tests of the platform-neutral parts.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugin.hpp"

namespace qv::test {

// Deliveries lock `mutex`, but the vectors are public: a test that reads them while other threads
// may still deliver has to take it too.
struct RecordingSink : shell::PageSink {
  struct Message {
    shell::PageRef page;
    std::uint64_t id;
    std::string json;
  };
  std::mutex mutex;
  std::vector<Message> events;
  std::vector<Message> channel_messages;
  void deliver_event(shell::PageRef page, std::uint64_t handler, std::string json) override {
    std::lock_guard lock(mutex);
    events.push_back({page, handler, std::move(json)});
  }
  void deliver_channel(shell::PageRef page, std::uint64_t id, std::string json) override {
    std::lock_guard lock(mutex);
    channel_messages.push_back({page, id, std::move(json)});
  }
};

// Records every call in one log, in order: "main.show", "main.hide", "create balance-hud", ...
struct FakeWindow : shell::Window {
  FakeWindow(std::string label, std::vector<std::string>* log) : label_(std::move(label)), log_(log) {}
  const std::string& label() const override { return label_; }
  Status show() override { return record("show"); }
  Status hide() override { return record("hide"); }
  Status unminimize() override { return record("unminimize"); }
  Status set_focus() override { return record("set_focus"); }

  std::map<std::string, Status> failures;  // operation -> the error it returns

 private:
  Status record(const std::string& op) {
    // Logged before the failure is looked up, so a failing call is in the log as well. The error
    // stays in force for later calls: with `failures["show"]` set, each show() of "main" logs
    // "main.show" and returns it.
    log_->push_back(label_ + "." + op);
    auto it = failures.find(op);
    return it == failures.end() ? Status() : it->second;
  }
  std::string label_;
  // Borrowed, so the vector must outlive the window; `FakeApp` declares `log` before `windows` and
  // so destroys it after them.
  std::vector<std::string>* log_;
};

struct FakeApp : shell::App {
  std::vector<std::string> log;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<shell::WindowOptions> created;
  std::optional<shell::MonitorInfo> monitor;
  std::optional<Error> create_error;
  std::optional<shell::TrayOptions> tray;
  Status tray_result;
  std::vector<std::string> opened;
  Status open_result;
  std::optional<int> exit_code;
  struct Emitted {
    std::string label;  // empty: to every listener
    std::string event;
    json::Json payload;
  };
  std::vector<Emitted> emitted;

  FakeWindow& add_window(const std::string& label) {
    // Adding a label again destroys its earlier window, and pointers to that one dangle; other
    // windows stay where they are.
    windows[label] = std::make_unique<FakeWindow>(label, &log);
    return *windows[label];
  }

  shell::Window* get_window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  Result<shell::Window*> create_window(const shell::WindowOptions& options) override {
    // The attempt is logged even when `create_error` makes it fail; `created` and `windows` change
    // only on success.
    log.push_back("create " + options.config.label);
    if (create_error) return *create_error;
    created.push_back(options);
    return static_cast<shell::Window*>(&add_window(options.config.label));
  }
  std::optional<shell::MonitorInfo> primary_monitor() override { return monitor; }
  Status emit(std::string_view event, const json::Json& payload) override {
    emitted.push_back({"", std::string(event), payload});
    return {};
  }
  Status emit_to(std::string_view label, std::string_view event, const json::Json& payload) override {
    // Unlike `emit`, this also writes to `log`, so a test can check its order against window
    // calls; the payload is kept in `emitted` alone.
    log.push_back("emit_to " + std::string(label) + " " + std::string(event));
    emitted.push_back({std::string(label), std::string(event), payload});
    return {};
  }
  Status create_tray(shell::TrayOptions options) override {
    // A refused tray is not stored, so `tray` keeps its earlier value, or stays empty.
    if (!tray_result) return tray_result;
    tray = std::move(options);
    return {};
  }
  Status open_with_default_handler(const std::string& url) override {
    // A refused URL is not recorded: `opened` lists successes only.
    if (!open_result) return open_result;
    opened.push_back(url);
    return {};
  }
  // Returns to the caller, unlike a real exit, so the code after it still runs; a second call
  // replaces the stored code.
  void exit(int code) override { exit_code = code; }
  void restart() override {}
  // Posted tasks run at once: the tests call from one thread.
  void post(std::function<void()> task) override { task(); }
};

}  // namespace qv::test
