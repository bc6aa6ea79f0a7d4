// Usage telemetry: named events queued in memory (with a spill file that survives restarts) and
// sent in batches to the event collector. Best effort: nothing waits for the network, failed
// batches stay queued, and the queue is bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/json/object.hpp>

namespace hv::telemetry {

inline constexpr std::size_t kMaxQueued = 500;
inline constexpr std::size_t kBatchSize = 50;

// The build's collector settings (CMake cache HV_TELEMETRY_URL and HV_TELEMETRY_KEY).
std::string DefaultCollectorURL();
std::string DefaultCollectorKey();

struct Settings {
  std::string platform;  // "host", "desktop" or "login"
  std::int64_t build = 0;
  std::string spillFolder;  // empty: no spill file; the folder is not created here
  std::string spillFile = "telemetry-queue.json";
  std::string collectorURL = DefaultCollectorURL();
  std::string key = DefaultCollectorKey();
  std::chrono::steady_clock::duration flushInterval = std::chrono::seconds(30);
  std::chrono::steady_clock::duration postTimeout = std::chrono::seconds(10);
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: the system's trust store
};

// One telemetry state. Programs use the process-wide one through the free functions below; tests
// make their own.
class Telemetry {
 public:
  Telemetry();

  // The first call takes effect, later ones do nothing. Restores the queue from the spill file
  // and starts the periodic flush on `ex`.
  void Init(boost::asio::any_io_executor ex, Settings settings);
  void SetDeviceID(std::string id);
  void SetUserID(std::string id);
  // While a predicate is set and answers false, events are neither recorded nor sent. It is
  // called under the state's lock and must not call back into it.
  void SetEnabled(std::function<bool()> enabled);
  // Records an event (an empty name is ignored); at 50 or more queued events a flush is started
  // in the background. Never blocks on the network; callable from any thread.
  void Track(std::string_view name, boost::json::object properties = {});
  // Sends what is queued now, serialised with the periodic flush; completes when that flush
  // ended. Call on the executor given to Init.
  boost::asio::awaitable<void> Flush();
  // Flush, then write or delete the spill file.
  boost::asio::awaitable<void> Close();

  struct State;  // internal

 private:
  std::shared_ptr<State> st_;
};

// The process-wide state.
Telemetry& Default();
void Init(boost::asio::any_io_executor ex, Settings settings);
void SetDeviceID(std::string id);
void SetUserID(std::string id);
void SetEnabled(std::function<bool()> enabled);
void Track(std::string_view name, boost::json::object properties = {});
boost::asio::awaitable<void> Close();

}  // namespace hv::telemetry
