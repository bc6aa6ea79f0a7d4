// The account key: the bearer key with which the programs call the control service, kept in
// auth-key.txt in the per-user state folder.
#pragma once

#include <string>
#include <string_view>

namespace hv::authkey {

// <config>/harvelin/auth-key.txt; in the private temporary folder when the configuration folder
// is unknown; "" when neither is usable.
std::string filePath();

// The stored key with surrounding white space removed; "" when there is none or the file is a
// link, not a regular file or not ours.
std::string readFile();

// Stores key + "\n" (folder 0700, file replaced atomically with mode 0600). Errors are ignored.
void writeFile(std::string_view key);

// Deletes the key file; errors (also "not found") are ignored.
void removeFile();

// Stores the trimmed key; an empty one deletes the file.
void Write(std::string_view key);

}  // namespace hv::authkey
