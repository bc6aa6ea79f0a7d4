// A private session bus and a faithful fake of the desktop's notification service
// (org.freedesktop.Notifications) on it, for tests.
//
// PrivateBus starts a dbus-daemon of its own (session configuration) and stops it again.
// FakeNotifications owns the service's name on such a bus and answers Notify (ids from 1, a known
// replaces_id keeps its id), CloseNotification (the balloon goes, NotificationClosed with reason
// 3), GetCapabilities and GetServerInformation; it records every call, and Click and Dismiss emit
// ActionInvoked and NotificationClosed as a user's click or the service's own timeout would.
// Mode::silent never answers a Notify (it is answered with an error when the fake ends).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hv::fakes {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // "" when the daemon did not start.
  const std::string& Address() const { return address_; }

 private:
  std::string address_;
  int pid_ = -1;
};

class FakeNotifications {
 public:
  enum class Mode { answer, silent };

  struct Call {
    std::string method;    // "Notify" or "CloseNotification"
    std::uint32_t id = 0;  // Notify: the id answered (0 when silent); Close: the id named
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string summary, body;
    std::vector<std::string> actions;
    std::string desktopEntry;  // the hint
  };

  explicit FakeNotifications(const std::string& busAddress, Mode mode = Mode::answer);
  ~FakeNotifications();
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  // Whether the service's name is ours.
  bool Owned() const;
  std::vector<Call> Calls() const;
  // Waits until at least `n` calls were recorded.
  bool WaitCalls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The balloons shown now, oldest first.
  std::vector<std::uint32_t> Shown() const;

  // The user clicks balloon `id` (ActionInvoked "default"); the service then closes it (reason 2).
  void Click(std::uint32_t id);
  // The service removes balloon `id` itself (reason 1, expired).
  void Dismiss(std::uint32_t id);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::fakes
