#include "internal/files/errors.h"

#include <cerrno>
#include <string>

#include "internal/sys/errors.h"

namespace hv::files {

namespace {

std::string errcText(Errc e) {
  switch (e) {
    case Errc::missing_root:
      return "bad_req: missing root";
    case Errc::unknown_root:
      return "not_found: unknown root";
    case Errc::no_home:
      return "not_found: no home directory";
    case Errc::root_unavailable:
      return "not_found: root directory unavailable";
    case Errc::bad_path:
      return "bad_req: bad path";
    case Errc::not_root_relative:
      return "bad_req: path must be root-relative";
    case Errc::escapes_root:
      return "denied: path escapes the root";
    case Errc::no_such_file:
      return "not_found: no such file or directory";
    case Errc::permission_denied:
      return "denied: permission denied";
    case Errc::filesystem_error:
      return "io: filesystem error";
    case Errc::not_a_directory:
      return "bad_req: not a directory";
    case Errc::bad_folder_name:
      return "bad_req: bad folder name";
    case Errc::bad_name:
      return "bad_req: bad name";
    case Errc::cannot_create_here:
      return "bad_req: cannot create a folder here";
    case Errc::cannot_delete:
      return "bad_req: cannot delete this location";
    case Errc::cannot_rename:
      return "bad_req: cannot rename this location";
    case Errc::name_taken:
      return "exists: name already taken";
    case Errc::too_many_channels:
      return "busy: too many file channels";
    case Errc::malformed_request:
      return "bad_req: malformed request";
    case Errc::unknown_op:
      return "bad_req: unknown op";
    case Errc::read_in_flight:
      return "busy: a read is already in flight";
    case Errc::read_limit:
      return "busy: host read limit reached";
    case Errc::is_a_directory:
      return "bad_req: is a directory";
    case Errc::not_regular_file:
      return "bad_req: not a regular file";
    case Errc::bad_offset:
      return "bad_req: bad offset";
    case Errc::read_failed:
      return "io: read failed";
    case Errc::cancelled:
      return "cancelled: by client";
    case Errc::bad_upload:
      return "bad_req: bad upload request";
    case Errc::upload_in_flight:
      return "busy: an upload is already in flight";
    case Errc::cannot_upload_here:
      return "bad_req: cannot upload here";
    case Errc::folder_exists:
      return "bad_req: a folder with this name exists";
    case Errc::file_exists:
      return "exists: file already exists";
    case Errc::more_data:
      return "bad_req: more data than announced";
  }
  return "io: filesystem error";
}

}  // namespace

const boost::system::error_category& Category() {
  static const sys::EnumCategory<Errc> category("hv.files", errcText);
  return category;
}

error_code make_error_code(Errc e) {
  return {static_cast<int>(e), Category()};
}

error_code wrapFS(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Errc::no_such_file;
    case EACCES:
    case EPERM:
      return Errc::permission_denied;
    case EXDEV:
      return Errc::escapes_root;
    default:
      return Errc::filesystem_error;
  }
}

}  // namespace hv::files
