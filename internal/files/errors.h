// The file service's errors. Each value's message is the exact text a client sees: a code word
// ("bad_req", "not_found", "denied", "exists", "io", "busy", "cancelled"), a colon, a blank and a
// short text. Callers send the message unchanged and decide on the value, never on the words.
#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace hv::files {

using boost::system::error_code;
template <typename T>
using Result = boost::system::result<T, error_code>;

enum class Errc {
  // Roots and paths.
  missing_root = 1,   // "bad_req: missing root"
  unknown_root,       // "not_found: unknown root"
  no_home,            // "not_found: no home directory"
  root_unavailable,   // "not_found: root directory unavailable"
  bad_path,           // "bad_req: bad path"
  not_root_relative,  // "bad_req: path must be root-relative"
  escapes_root,       // "denied: path escapes the root"
  no_such_file,       // "not_found: no such file or directory"
  permission_denied,  // "denied: permission denied"
  filesystem_error,   // "io: filesystem error"
  // Folder operations.
  not_a_directory,     // "bad_req: not a directory"
  bad_folder_name,     // "bad_req: bad folder name"
  bad_name,            // "bad_req: bad name"
  cannot_create_here,  // "bad_req: cannot create a folder here"
  cannot_delete,       // "bad_req: cannot delete this location"
  cannot_rename,       // "bad_req: cannot rename this location"
  name_taken,          // "exists: name already taken"
  // The file channel.
  too_many_channels,   // "busy: too many file channels"
  malformed_request,   // "bad_req: malformed request"
  unknown_op,          // "bad_req: unknown op"
  read_in_flight,      // "busy: a read is already in flight"
  read_limit,          // "busy: host read limit reached"
  is_a_directory,      // "bad_req: is a directory"
  not_regular_file,    // "bad_req: not a regular file"
  bad_offset,          // "bad_req: bad offset"
  read_failed,         // "io: read failed"
  cancelled,           // "cancelled: by client"
  bad_upload,          // "bad_req: bad upload request"
  upload_in_flight,    // "busy: an upload is already in flight"
  cannot_upload_here,  // "bad_req: cannot upload here"
  folder_exists,       // "bad_req: a folder with this name exists"
  file_exists,         // "exists: file already exists"
  more_data,           // "bad_req: more data than announced"
};

const boost::system::error_category& Category();
error_code make_error_code(Errc e);

// A file-system error number as the client sees it (`wrapFS`): a missing item (ENOENT, and
// ENOTDIR for a path through a file) is no_such_file, EACCES and EPERM permission_denied, EXDEV
// (the resolver refusing a way out of the root) escapes_root, anything else filesystem_error.
error_code wrapFS(int err);

}  // namespace hv::files

template <>
struct boost::system::is_error_code_enum<hv::files::Errc> : std::true_type {};
