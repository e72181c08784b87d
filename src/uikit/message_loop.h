#pragma once
// The UI thread's message loop: a queue that any thread may post to, window
// timers with millisecond resolution, the display's input, and idle painting.
// Loops nest: a modal window runs a loop inside a message handler until it
// closes. Post and PostQuit may be called from any thread; everything else
// belongs to the UI thread (the thread that created the first window).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "uikit/ui_base.h"

namespace uikit {

// A window as the loop sees it.
class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  virtual LRESULT Receive(unsigned msg, WPARAM w, LPARAM l) = 0;
  // Draws the window if something changed since its last frame.
  virtual void PaintIfNeeded() = 0;
  virtual void InvalidateAll() = 0;
};

class MessageLoop {
 public:
  static MessageLoop& Instance();

  // --- any thread ---
  // Queues a message for `target` (0 only with kWmQuit). False when the loop
  // is shutting down.
  bool Post(WindowHandle target, unsigned msg, WPARAM w = 0, LPARAM l = 0);
  void PostQuit(int exit_code);

  // --- UI thread ---
  // A fresh handle and its target; the handle is never reused.
  WindowHandle Register(MessageTarget* target);
  void Unregister(WindowHandle handle);
  MessageTarget* Find(WindowHandle handle) const;
  bool IsWindow(WindowHandle handle) const { return Find(handle) != nullptr; }

  // Runs until a quit message; gives its exit code.
  int Run();
  // Runs until `done` gives true (checked after every message, timer and
  // input batch). A quit message ends it early: it is queued again for the
  // outer loop and the result is false.
  bool RunUntil(const std::function<bool()>& done);
  // Handles what is waiting now without blocking; for tests and benchmarks.
  void RunPending();
  // Runs for about `duration`, handling messages and timers as they come.
  void RunFor(std::chrono::milliseconds duration);

  // Window timers: `target` receives kWmTimer with `id` every `interval_ms`
  // (at least 1). Setting an existing id restarts it.
  void SetTimer(WindowHandle target, unsigned id, unsigned interval_ms);
  void KillTimer(WindowHandle target, unsigned id);
  void KillTimers(WindowHandle target);
  bool HasTimer(WindowHandle target, unsigned id) const;

  // Sends a message synchronously to a registered window; 0 when unknown.
  LRESULT Send(WindowHandle target, unsigned msg, WPARAM w = 0, LPARAM l = 0);

  bool IsUiThread() const;

 private:
  MessageLoop();
  ~MessageLoop() = delete;  // lives as long as the process

  struct Message {
    WindowHandle target;
    unsigned msg;
    WPARAM w;
    LPARAM l;
  };
  struct Timer {
    WindowHandle target;
    unsigned id;
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point due;
  };

  // One step: input, one message, due timers, painting. Blocks only when
  // `may_wait` and nothing was pending. False when a quit message was taken
  // (its code in *quit_code).
  bool Step(bool may_wait, int* quit_code);
  bool PopMessage(Message& out);
  bool FireDueTimers();
  void PaintAll();
  void Wait(int timeout_ms);
  void BindUiThread();

  mutable std::mutex mutex_;
  std::deque<Message> queue_;
  int wake_fd_ = -1;

  std::map<WindowHandle, MessageTarget*> targets_;
  WindowHandle next_handle_ = 1;
  std::vector<Timer> timers_;
  std::thread::id ui_thread_;
  bool ui_thread_bound_ = false;
};

}  // namespace uikit
