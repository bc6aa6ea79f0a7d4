// The page's file browser calls: folder operations, previews, downloads and uploads, on this PC
// and on remote hosts, over a table of file connections (one per host).
//
// Connections: "@local" (an empty host id or this PC's host id) is this program's own file
// service, served in-process over a socket pair; any other host is reached through channelDial
// after its connect token and key come from the host list and the key passes the pins. The table
// is looked up and filled under its lock, never while dialling; of two connections opened at once
// for one host the later one is shut down.
//
// A download, end to end:
//  1. the "Save File" dialog on the window's thread (this call's thread waits for it);
//  2. a partial file beside the target, created exclusively under a name of its own, which takes
//     the content behind the stream: the network thread hands it on and reads on while the disk
//     pool writes (partial_file.h);
//  3. up to 4 attempts, 500 ms apart, each reading on a (new) connection from the bytes on disk
//     (a write that failed before a connection dropped leaves no gap); content whose size or time
//     changed between attempts starts over at 0;
//  4. complete only when the bytes on disk are the size the host announced; then the partial
//     file, flushed and closed, is renamed over the target in one step;
// progress events go out at most every 120 ms and once at the end; cancel or failure leaves no
// partial file behind.
//
// Folder operations and transfers block their call thread; the channel's work runs on the
// network thread, disk work on a pool of the object's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/value.hpp>

#include "desktop/files/channel_dial.h"
#include "desktop/files/file_conn.h"
#include "desktop/host_pins.h"
#include "internal/files/service.h"
#include "internal/webwin/host.h"

namespace hv::desktop {

struct FilesTimings {
  std::chrono::steady_clock::duration idle = std::chrono::seconds(60);
  std::chrono::steady_clock::duration ctlPost = std::chrono::seconds(25);
  std::chrono::steady_clock::duration retryGap = std::chrono::milliseconds(500);
  std::chrono::steady_clock::duration progressGap = std::chrono::milliseconds(120);
};

struct FilesEnv {
  boost::asio::any_io_executor ex;  // the network thread
  ChannelEnv channel;
  FilesTimings timings;
  HostPins* pins = nullptr;
  std::function<std::string()> localHostID;
  // Queues one event for the page; never waits.
  std::function<void(const std::string& name, boost::json::value value)> emit;
  // Shows a file dialog: the chosen path, "" for none, or the dialog's error.
  std::function<std::future<TextResult<std::string>>(webwin::FileDialog)> choose;
  files::Options service;  // this PC's file service
};

class Files {
 public:
  static constexpr std::string_view kLocalKey = "@local";
  static constexpr std::size_t kPreviewLimit = 1 << 20;
  static constexpr std::size_t kImagePreviewLimit = 20 << 20;
  static constexpr int kAttempts = 4;
  static constexpr std::size_t kReadRun = 1 << 20;  // upload bytes per disk read

  explicit Files(FilesEnv env);
  // Shuts every connection down.
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Folder operations: the answer's JSON text, or the error the page sees.
  TextResult<std::string> Roots(const std::string& hostId, const std::string& sid);
  TextResult<std::string> List(const std::string& hostId, const std::string& root,
                               const std::string& rel);
  TextResult<std::string> Stat(const std::string& hostId, const std::string& root,
                               const std::string& rel);
  TextResult<std::string> Mkdir(const std::string& hostId, const std::string& root,
                                const std::string& rel, const std::string& name);
  TextResult<std::string> Delete(const std::string& hostId, const std::string& root,
                                 const std::string& rel);
  TextResult<std::string> Rename(const std::string& hostId, const std::string& root,
                                 const std::string& rel, const std::string& name);

  // Transfers: a result object's JSON text, never an error.
  std::string Read(const std::string& hostId, const std::string& root, const std::string& rel,
                   const std::string& mode, const std::string& transferId);
  std::string Upload(const std::string& hostId, const std::string& root, const std::string& rel,
                     const std::string& transferId, std::string localPath, bool overwrite);
  void Cancel(const std::string& transferId);
  // Shows `path` in the desktop's file manager; does not wait.
  void Reveal(const std::string& path);

  // The table's key for a host id.
  std::string keyFor(const std::string& hostId);
  // A live connection for the host, opened when there is none.
  boost::asio::awaitable<TextResult<std::shared_ptr<FileConn>>> filesConn(std::string hostId);
  TextResult<std::shared_ptr<FileConn>> Conn(const std::string& hostId);
  // The entry of `key`, if any (tests).
  std::shared_ptr<FileConn> entry(const std::string& key);
  files::Service& desktopFilesSvc();
  void CloseAll();

 private:
  boost::asio::awaitable<TextResult<std::shared_ptr<FileConn>>> openFilesConn(std::string hostId,
                                                                              std::string key);
  std::shared_ptr<FileConn> makeConn(std::string key, std::string mode, DialResult d);
  bool isLocal(const std::string& hostId);
  TextResult<std::string> filesCtlPost(const std::string& route, std::string body);
  std::string filesView(const std::string& hostId, const std::string& root, const std::string& rel);
  std::string filesDownload(const std::string& hostId, const std::string& root,
                            const std::string& rel, const std::string& transferId);
  void progress(const std::string& transferId, std::int64_t bytes, std::int64_t total);
  std::shared_ptr<FileCancelState> enter(const std::string& transferId);
  void leave(const std::string& transferId, const std::shared_ptr<FileCancelState>& s);

  const FilesEnv env_;
  boost::asio::thread_pool disk_{2};
  std::once_flag svcOnce_;
  std::unique_ptr<files::Service> svc_;
  std::mutex servingMu_;  // in-process channels still served
  std::condition_variable servingDone_;
  int serving_ = 0;

  std::mutex mu_;  // the connection table
  std::map<std::string, std::shared_ptr<FileConn>, std::less<>> conns_;
  std::mutex cancelMu_;  // the cancel registry
  std::map<std::string, std::shared_ptr<FileCancelState>, std::less<>> cancels_;
};

// `bytes` as UTF-8 text: every byte that is not part of a valid sequence becomes U+FFFD.
std::string validUTF8(std::string_view bytes);

}  // namespace hv::desktop
